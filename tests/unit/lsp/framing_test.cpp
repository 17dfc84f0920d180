// The language-server frame reader, fed whole, split at every byte and in uneven reads.
#include "modules/lsp/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvem::lsp {
namespace {

struct Outcome {
  std::vector<std::string> bodies;
  std::string error;  // empty: none
  bool operator==(const Outcome&) const = default;
};

Outcome run(const std::vector<std::string>& reads) {
  LspFrameReader r;
  Outcome o;
  for (const auto& chunk : reads) {
    auto b = r.feed(chunk);
    for (auto& body : b.bodies) o.bodies.push_back(std::move(body));
    if (b.error) {
      o.error = b.error->text;
      break;
    }
  }
  return o;
}

std::vector<std::string> bytes_of(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

std::string frame(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

const std::string kMissing = "lsp frame missing Content-Length header";

TEST(LspFrameReader, TableFedWholeAndByteByByte) {
  struct Case {
    std::string name, input;
    std::vector<std::string> bodies;
    std::string error;
  };
  const Case cases[] = {
      {"one message", "Content-Length: 2\r\n\r\n{}", {"{}"}, ""},
      {"two frames in order", frame("{\"a\":1}") + frame("[]"), {"{\"a\":1}", "[]"}, ""},
      {"lower case, no space", "content-length:5\r\n\r\nhello", {"hello"}, ""},
      {"upper case, blanks around the name", "CONTENT-LENGTH : 5\r\n\r\nhello", {"hello"}, ""},
      {"other headers ignored",
       "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: 2\r\nX-Other: 9\r\n\r\n{}",
       {"{}"},
       ""},
      {"the first Content-Length wins", "Content-Length: 2\r\nContent-Length: 7\r\n\r\n{}", {"{}"}, ""},
      {"plus sign", "Content-Length: +5\r\n\r\nhello", {"hello"}, ""},
      {"empty body", "Content-Length: 0\r\n\r\n" + frame("1"), {"", "1"}, ""},
      {"lines ending in bare LF", "Content-Length: 2\n\r\n\r\n{}", {"{}"}, ""},
      {"non-ASCII body counted in bytes", frame("\"h\xc3\xa9\""), {"\"h\xc3\xa9\""}, ""},
      {"incomplete body waits", "Content-Length: 10\r\n\r\n12345", {}, ""},
      {"negative", "Content-Length: -5\r\n\r\nhello", {}, "lsp frame invalid Content-Length: -5"},
      {"trailing junk", "Content-Length: 5x\r\n\r\nhello", {}, "lsp frame invalid Content-Length: 5x"},
      {"empty value", "Content-Length:   \r\n\r\n", {}, "lsp frame invalid Content-Length: "},
      {"lone plus", "Content-Length: +\r\n\r\n", {}, "lsp frame invalid Content-Length: +"},
      {"too large for a word", "Content-Length: 99999999999999999999999\r\n\r\n", {},
       "lsp frame invalid Content-Length: 99999999999999999999999"},
      {"no Content-Length", "Content-Type: x\r\n\r\n{}", {}, kMissing},
      {"no header lines at all", "\r\n\r\n{}", {}, kMissing},
      {"non-UTF-8 line before it", "X: \xff\r\nContent-Length: 2\r\n\r\n{}", {}, kMissing},
      {"the largest body's length", "Content-Length: 67108864\r\n\r\n", {}, ""},
      {"one byte over the cap", "Content-Length: 67108865\r\n\r\n", {},
       "lsp frame Content-Length 67108865 exceeds cap 67108864"},
      {"body not UTF-8 drops the batch", frame("ok") + frame("\xc3("), {}, "lsp frame payload is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome want{c.bodies, c.error};
    EXPECT_EQ(run({c.input}), want) << "whole";
    // Byte by byte, frames that completed in earlier reads were delivered before a later error.
    Outcome bytewise = run(bytes_of(c.input));
    if (c.error == "lsp frame payload is not valid UTF-8") {
      EXPECT_EQ(bytewise, (Outcome{{"ok"}, c.error})) << "byte by byte";
    } else {
      EXPECT_EQ(bytewise, want) << "byte by byte";
    }
  }
}

TEST(LspFrameReader, EveryTwoWayAndThreeWaySplitGivesTheSameMessages) {
  const std::string input = frame("{\"id\":1}") + "Content-Type: a\r\n" + "Content-Length: 3\r\n\r\n[1]";
  const Outcome want{{"{\"id\":1}", "[1]"}, ""};
  for (size_t i = 1; i < input.size(); ++i) {
    EXPECT_EQ(run({input.substr(0, i), input.substr(i)}), want) << i;
    for (size_t j = i + 1; j < input.size(); ++j) {
      EXPECT_EQ(run({input.substr(0, i), input.substr(i, j - i), input.substr(j)}), want) << i << "," << j;
    }
  }
}

TEST(LspFrameReader, AFrameOverThreeReadsIsDeliveredOnceComplete) {
  LspFrameReader r;
  EXPECT_TRUE(r.feed("Content-Le").bodies.empty());
  EXPECT_TRUE(r.feed("ngth: 11\r\n\r\n{\"a\":").bodies.empty());
  auto b = r.feed("\"xyz\"}Content");
  ASSERT_EQ(b.bodies, std::vector<std::string>{"{\"a\":\"xyz\"}"});
  EXPECT_EQ(r.buffered(), 7u);  // the next header's start
}

TEST(LspFrameReader, ABodyOfExactlyTheCapIsAcceptedInReadSizedPieces) {
  const size_t cap = LspFrameReader::kMaxBody;
  std::string stream = "Content-Length: " + std::to_string(cap) + "\r\n\r\n";
  stream.append(cap, 'a');
  LspFrameReader r;
  std::vector<std::string> got;
  for (size_t off = 0; off < stream.size(); off += 32768) {
    auto b = r.feed(std::string_view(stream).substr(off, 32768));
    ASSERT_FALSE(b.error) << b.error->text;
    for (auto& body : b.bodies) got.push_back(std::move(body));
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), cap);
  EXPECT_EQ(r.buffered(), 0u);
}

TEST(LspFrameReader, AHeaderPartThatNeverEndsIsCapped) {
  const std::string header_over = "X-Pad: " + std::string(LspFrameReader::kMaxHeader, 'p');
  const std::string want = "lsp frame header exceeds cap 65536";
  // Arriving without a terminator, and whole with one far behind.
  LspFrameReader r;
  std::string error;
  for (size_t off = 0; off < header_over.size() && error.empty(); off += 1000) {
    auto b = r.feed(std::string_view(header_over).substr(off, 1000));
    if (b.error) error = b.error->text;
  }
  EXPECT_EQ(error, want);
  EXPECT_LE(r.buffered(), LspFrameReader::kMaxHeader + 1000);
  EXPECT_EQ(run({header_over + "\r\nContent-Length: 2\r\n\r\n{}"}).error, want);
  // A header part of exactly the cap is still read; one byte more is not.
  auto header_of = [](size_t n) {
    const std::string prefix = "Content-Length: 2\r\nX: ";
    return prefix + std::string(n - prefix.size(), 'p') + "\r\n\r\n{}";
  };
  EXPECT_EQ(run({header_of(LspFrameReader::kMaxHeader)}), (Outcome{{"{}"}, ""}));
  EXPECT_EQ(run({header_of(LspFrameReader::kMaxHeader + 1)}).error, want);
  EXPECT_EQ(run(bytes_of(header_of(LspFrameReader::kMaxHeader + 1))).error, want);
}

TEST(LspFrameReader, AfterAnErrorNothingMoreIsRead) {
  LspFrameReader r;
  EXPECT_TRUE(r.feed("Content-Length: x\r\n\r\n").error);
  auto b = r.feed(frame("{}"));
  EXPECT_TRUE(b.bodies.empty());
  EXPECT_FALSE(b.error);
}

TEST(LspFrameReader, TwoReadersDoNotInterfere) {
  LspFrameReader a, b;
  EXPECT_TRUE(a.feed("Content-Length: 2\r\n").bodies.empty());
  EXPECT_EQ(b.feed(frame("[]")).bodies, std::vector<std::string>{"[]"});
  EXPECT_EQ(a.feed("\r\n{}").bodies, std::vector<std::string>{"{}"});
}

TEST(FrameMessage, CountsBytesNotCharacters) {
  EXPECT_EQ(frame_message("{}"), "Content-Length: 2\r\n\r\n{}");
  EXPECT_EQ(frame_message("\"\xe2\x82\xac\""), "Content-Length: 5\r\n\r\n\"\xe2\x82\xac\"");
  EXPECT_EQ(frame_message(""), "Content-Length: 0\r\n\r\n");
  // What is written reads back as the same message.
  EXPECT_EQ(run({frame_message("{\"x\":\"\xc3\xa9\"}")}).bodies, std::vector<std::string>{"{\"x\":\"\xc3\xa9\"}"});
}

}  // namespace
}  // namespace orvem::lsp
