// The session's marker, its script and the split of the marker line off a run's output.
#include <gtest/gtest.h>

#include "modules/shell/session.h"

namespace orvem::shell {
namespace {

TEST(SessionMarker, FormatAndMixing) {
  // A marker is 47 characters: __ORVEM_CWD_, two 16-digit hex fields joined by _, and a closing
  // __.
  EXPECT_EQ(make_marker(0, 0, 0), "__ORVEM_CWD_0000000000000000_0000000000000000__");
  // first = clock ^ rotl(counter, 17) ^ (pid << 31)
  EXPECT_EQ(make_marker(0x10, 1, 1), "__ORVEM_CWD_0000000080020010_0000000000000001__");
  // The counter's top bit, turned left by 17, lands on bit 16, giving 0x10000 in the first field;
  // the second field holds the counter as given.
  EXPECT_EQ(make_marker(0, 0x8000000000000000ull, 0), "__ORVEM_CWD_0000000000010000_8000000000000000__");
  EXPECT_EQ(make_marker(~0ull, 0, 0xFFFFFFFFu).size(), 47u);

  const std::string a = next_marker(), b = next_marker();
  ASSERT_EQ(a.size(), 47u);
  // Offset 29 skips __ORVEM_CWD_ (12) and the first field with its underscore (17), so two markers
  // in a row differ by one in the counter field.
  EXPECT_EQ(std::stoull(b.substr(29, 16), nullptr, 16), std::stoull(a.substr(29, 16), nullptr, 16) + 1);
}

TEST(SessionScript, SavesTheStatusAndPrintsTheMarkerLine) {
  // The command's status is saved before printf and restored by exit, and the marker line starts
  // with a newline so it never shares a line with the command's output.
  EXPECT_EQ(build_session_script("cd /tmp\nls", "__M__"),
            "cd /tmp\nls\n__orvem_rc=$?\nprintf '\\n%s%s\\n' '__M__' \"$(pwd)\"\nexit $__orvem_rc\n");
}

// The last marker line wins and its path is trimmed, text after that line is dropped, trailing
// newlines before the marker go, an empty path stays an empty string, and without a marker the
// output is untouched with no directory.
TEST(SessionSplit, LastMarkerLineGivesTheDirectory) {
  const std::string m = "__M__";
  const struct {
    std::string out;
    std::string stdout_text;
    std::optional<std::string> cwd;
  } cases[] = {
      {"hi\n\n__M__/tmp\n", "hi", "/tmp"},
      {"\n__M__/tmp\n", "", "/tmp"},
      {"word\n\n\n\n__M__/a b\n", "word", "/a b"},
      {"crlf\r\n\n__M__/tmp\r\n", "crlf\r", "/tmp"},
      {"__M__/fake\n\n__M__/real\n", "__M__/fake", "/real"},
      {"x\n__M__  /tmp  \nlater", "x", "/tmp"},
      {"x\n__M__/no-newline", "x", "/no-newline"},
      {"x\n__M__\n", "x", ""},
      {"no marker\n", "no marker\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = split_marker_output(c.out, m);
    EXPECT_EQ(s.stdout_text, c.stdout_text) << c.out;
    EXPECT_EQ(s.cwd, c.cwd) << c.out;
  }
}

TEST(ShellTimeout, DefaultsAndBounds) {
  const std::pair<std::optional<uint64_t>, uint64_t> cases[] = {
      {std::nullopt, 30}, {0, 1}, {1, 1}, {299, 299}, {300, 300}, {1000, 300}, {UINT64_MAX, 300}};
  // A missing timeout gives 30 seconds, 0 is raised to 1 and anything above 300, up to UINT64_MAX,
  // is lowered to 300.
  for (auto [in, want] : cases) EXPECT_EQ(clamp_timeout_secs(in), want);
}

}  // namespace
}  // namespace orvem::shell
