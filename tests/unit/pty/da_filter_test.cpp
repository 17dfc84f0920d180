// The device-attribute filter, fed whole and split at every byte.
#include "modules/pty/da_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvem::pty {
namespace {

struct Outcome {
  std::string out;      // what the page sees, all chunks joined
  std::string answers;  // what the shell gets back, in order
  bool operator==(const Outcome&) const = default;
};

// Feeds `chunks` to one filter, setting forwarded_any the way the reader does.
Outcome run(const std::vector<std::string>& chunks) {
  DaFilter f;
  Outcome o;
  std::string out;
  for (const auto& c : chunks) {
    f.filter_chunk(c, out, [&](std::string_view a) { o.answers += a; });
    if (!out.empty()) f.set_forwarded_any();
    o.out += out;
  }
  return o;
}

// Every way of cutting `input` in two, and byte by byte, must give the same outcome as one chunk.
// (A cursor query is the exception: whether output came before it depends on the cut.)
void expect_split_invariant(const std::string& input, const Outcome& want) {
  EXPECT_EQ(run({input}), want) << "whole";
  for (size_t cut = 1; cut < input.size(); ++cut) {
    EXPECT_EQ(run({input.substr(0, cut), input.substr(cut)}), want) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  for (char c : input) bytes.emplace_back(1, c);
  EXPECT_EQ(run(bytes), want) << "byte by byte";
}

const std::string E = "\x1b";

TEST(DaFilter, AnswersAndRemovesQueriesPassesEverythingElse) {
  struct Case {
    std::string name, input, out, answers;
  };
  const Case cases[] = {
      {"plain", "hello\r\n", "hello\r\n", ""},
      {"primary", "a" + E + "[cb", "ab", "\x1b[?1;2c"},
      {"primary with 0", E + "[0c", "", "\x1b[?1;2c"},
      {"primary with NUL parameter", E + std::string("[\0c", 3), "", "\x1b[?1;2c"},
      {"secondary", E + "[>c", "", "\x1b[>0;276;0c"},
      {"secondary with 0", E + "[>0c", "", "\x1b[>0;276;0c"},
      {"tertiary vanishes", "x" + E + "[=cy", "xy", ""},
      {"a printed primary reply passes", E + "[?1;2c", E + "[?1;2c", ""},
      {"a printed secondary reply passes", E + "[>1;10;0c", E + "[>1;10;0c", ""},
      {"other first byte passes", E + "[!c", E + "[!c", ""},
      {"other CSI passes", E + "[1;31mred" + E + "[0m", E + "[1;31mred" + E + "[0m", ""},
      {"non-CSI escapes pass", E + "]0;title\x07" + E + "7" + E + "8", E + "]0;title\x07" + E + "7" + E + "8", ""},
      {"two ESC: the first passes", E + E + "[c", E, "\x1b[?1;2c"},
      {"two queries", E + "[c" + E + "[>c", "", "\x1b[?1;2c\x1b[>0;276;0c"},
      {"ESC ESC x", E + E + "x", E + E + "x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_split_invariant(c.input, Outcome{c.out, c.answers});
  }
}

TEST(DaFilter, AnswersNeverCarryBytesFromTheQuery) {
  // Whatever parameters a query holds, the answer is one of the fixed texts.
  for (std::string params : {"", "0", "00000", "9;", "1\x1b", ">5", ">\xff"}) {
    const auto o = run({E + "[" + params + "c"});
    EXPECT_TRUE(o.answers.empty() || o.answers == DaFilter::kPrimaryAnswer || o.answers == DaFilter::kSecondaryAnswer)
        << params;
  }
}

TEST(DaFilter, CursorQueryOnlyBeforeAnyOutputAndOnce) {
  EXPECT_EQ(run({E + "[6n"}), (Outcome{"", "\x1b[1;1R"}));
  // Split across reads, still answered once.
  EXPECT_EQ(run({E + "[", "6n"}), (Outcome{"", "\x1b[1;1R"}));
  EXPECT_EQ(run({E, "[6", "n"}), (Outcome{"", "\x1b[1;1R"}));
  // A second query goes to the page.
  EXPECT_EQ(run({E + "[6n" + E + "[6n"}), (Outcome{E + "[6n", "\x1b[1;1R"}));
  // After output earlier in the same chunk, or in an earlier chunk.
  EXPECT_EQ(run({"$ " + E + "[6n"}), (Outcome{"$ " + E + "[6n", ""}));
  EXPECT_EQ(run({"$ ", E + "[6n"}), (Outcome{"$ " + E + "[6n", ""}));
  // A chunk that held only an answered query showed nothing: a later query is still the first.
  EXPECT_EQ(run({E + "[c", E + "[6n"}), (Outcome{"", "\x1b[?1;2c\x1b[1;1R"}));
  // Other forms pass.
  EXPECT_EQ(run({E + "[06n"}), (Outcome{E + "[06n", ""}));
  EXPECT_EQ(run({E + "[?6n"}), (Outcome{E + "[?6n", ""}));
  EXPECT_EQ(run({E + "[5n"}), (Outcome{E + "[5n", ""}));
}

TEST(DaFilter, OverlongSequenceLeavesUnchangedAndInOrder) {
  const std::string params(300, '1');
  const std::string input = E + "[" + params + "c after";
  Outcome want{input, ""};
  expect_split_invariant(input, want);

  // The first 256 bytes leave together when the 256th arrives.
  DaFilter f;
  std::string out;
  std::string got;
  const auto noop = [](std::string_view) {};
  for (size_t i = 0; i < input.size(); ++i) {
    f.filter_chunk(std::string_view(input).substr(i, 1), out, noop);
    if (i < 255) {
      EXPECT_TRUE(out.empty()) << i;
    }
    if (i == 255) {
      EXPECT_EQ(out.size(), 256u);
    }
    got += out;
  }
  EXPECT_EQ(got, input);
}

TEST(DaFilter, PendingSequenceAtTheEndIsHeldBack) {
  DaFilter f;
  std::string out;
  f.filter_chunk("ok" + E + "[12", out, [](std::string_view) {});
  EXPECT_EQ(out, "ok");
  EXPECT_EQ(f.state(), DaFilter::State::Csi);
}

}  // namespace
}  // namespace orvem::pty
