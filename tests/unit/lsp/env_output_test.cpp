// Reading the login shell's output: only the records between the capture's two markers count.
#include "modules/lsp/env_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvem::lsp {
namespace {

using namespace std::string_literals;

TEST(ParseEnvRecords, SkipsWhatIsNotAVariableAndLetsTheLastWin) {
  // Records end at NUL and split at the first equals sign, so B keeps x=y; an empty name or no
  // equals sign drops the record, and the later A replaces the earlier.
  EXPECT_EQ(parse_env_records("A=1\0B=x=y\0=bad\0noequals\0A=2\0"s), (EnvMap{{"A", "2"}, {"B", "x=y"}}));
  EXPECT_EQ(parse_env_records("noequals\0other\0"s), EnvMap{});
  // Empty records are skipped, and a last record with no closing NUL still counts here.
  EXPECT_EQ(parse_env_records("E=\0\0\0F=last"s), (EnvMap{{"E", ""}, {"F", "last"}}));
  // Values may hold line breaks; names may not (a start-up file's printed line is not a name).
  EXPECT_EQ(parse_env_records("M=a\nb\0noise line\nX=1\0Y\r=2\0"s), (EnvMap{{"M", "a\nb"}}));
  // A record holding a 0xff byte is dropped while its neighbour stays.
  EXPECT_EQ(parse_env_records("BAD=\xff\0OK=1\0"s), (EnvMap{{"OK", "1"}}));
}

const std::string kToken = "orvem-env-0123abcd";

// Same layout as env_capture_command prints: NUL, token, NUL, the env -0 records, then the token
// with -end and a NUL.
std::string marked(const std::string& noise, const std::string& records, const std::string& after) {
  return noise + "\0"s + kToken + "\0"s + records + kToken + "-end\0"s + after;
}

EnvMap read_all(const std::vector<std::string>& chunks) {
  LoginEnvOutput o(kToken);
  for (const auto& c : chunks) o.feed(c);
  return o.variables();
}

TEST(LoginEnvOutput, TakesOnlyWhatLiesBetweenTheMarkersWhateverTheSplit) {
  struct Case {
    std::string name, output;
    EnvMap want;
  };
  const Case cases[] = {
      {"quiet shell", marked("", "A=1\0B=2\0"s, ""), {{"A", "1"}, {"B", "2"}}},
      {"noise without a line end eats nothing", marked("Welcome!", "A=1\0"s, ""), {{"A", "1"}}},
      {"noise that looks like records", marked("FAKE=1\0X=2\0\0"s, "A=1\0"s, ""), {{"A", "1"}}},
      {"a half marker in the noise", marked("\0orvem-env-0123"s, "A=1\0"s, ""), {{"A", "1"}}},
      {"logout noise after the end", marked("", "A=1\0"s, "LATE=1\0junk"s), {{"A", "1"}}},
      {"empty environment", marked("hi\n", "", ""), {}},
      {"no marker at all", "A=1\0B=2\0"s, {}},
  };
  // Each case is fed whole, byte by byte and cut in two at every point, so the reader must carry
  // partial markers and records across feeds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all({c.output}), c.want) << "whole";
    std::vector<std::string> bytes;
    for (char ch : c.output) bytes.emplace_back(1, ch);
    EXPECT_EQ(read_all(bytes), c.want) << "byte by byte";
    for (size_t cut = 1; cut < c.output.size(); ++cut) {
      EXPECT_EQ(read_all({c.output.substr(0, cut), c.output.substr(cut)}), c.want) << "cut at " << cut;
    }
  }
}

TEST(LoginEnvOutput, WithoutTheEndMarkerOnlyFinishedRecordsCount) {
  LoginEnvOutput o(kToken);
  o.feed("\0"s + kToken + "\0A=1\0B=cut sho"s);
  EXPECT_TRUE(o.started());
  // Started once the start marker is seen, yet B is dropped as unfinished, unlike the last record
  // parse_env_records accepts.
  EXPECT_EQ(o.variables(), (EnvMap{{"A", "1"}}));
}

TEST(LoginEnvOutput, EndlessNoiseKeepsOnlyAFewBytes) {
  LoginEnvOutput o(kToken);
  const std::string noise(1 << 20, 'y');
  // 8 MiB of noise without a marker leaves the reader unstarted, and the marker that follows is
  // still found.
  for (int i = 0; i < 8; ++i) o.feed(noise);
  EXPECT_FALSE(o.started());
  o.feed(marked("", "A=1\0"s, ""));
  EXPECT_EQ(o.variables(), (EnvMap{{"A", "1"}}));
}

TEST(EnvCaptureCommand, PrintsBothMarkersAroundEnv) {
  EXPECT_EQ(env_capture_command("orvem-env-ab"),
            "/usr/bin/printf '\\0%s\\0' orvem-env-ab; /usr/bin/env -0; /usr/bin/printf '%s\\0' orvem-env-ab-end");
}

}  // namespace
}  // namespace orvem::lsp
