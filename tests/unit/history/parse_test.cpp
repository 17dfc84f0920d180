// The three history readers on hand-written files: the cases the shells' formats make tricky.
#include "modules/history/parse.h"

#include <gtest/gtest.h>

namespace orvem::history {
namespace {

using Entries = std::vector<RawHistoryEntry>;

Entries zsh(std::string_view bytes) {
  Entries out;
  // Each helper parses into a fresh vector, so every case sees only its own entries.
  parse_zsh_history(bytes, out);
  return out;
}
Entries bash(std::string_view text) {
  Entries out;
  parse_bash_history(text, out);
  return out;
}
Entries fish(std::string_view text) {
  Entries out;
  parse_fish_history(text, out);
  return out;
}

// One table row: name labels a failure, input is the file text, want the entries in file order.
struct Case {
  const char* name;
  std::string input;
  Entries want;
};

TEST(HistoryNumber, AcceptsOnlySignedDecimalWithin64Bits) {
  EXPECT_EQ(parse_history_number("100"), 100);
  EXPECT_EQ(parse_history_number("+7"), 7);
  EXPECT_EQ(parse_history_number("-7"), -7);
  EXPECT_EQ(parse_history_number("007"), 7);
  // The exact 64-bit limits are accepted, while one step beyond either limit is rejected below.
  EXPECT_EQ(parse_history_number("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_history_number("-9223372036854775808"), INT64_MIN);
  // Rejected: empty text, a bare sign, values out of range either way, any blank or trailing
  // character, hexadecimal, fractions and very long digit strings.
  for (const char* bad : {"", "+", "-", "9223372036854775808", "-9223372036854775809", "1 ", " 1", "1a", "0x10",
                          "1.5", "99999999999999999999999"}) {
    EXPECT_EQ(parse_history_number(bad), std::nullopt) << bad;
  }
}

TEST(ZshHistory, RecordsTimesAndContinuations) {
  // A record that begins with ": " takes the number before the next ':' or ';' as its time and
  // drops the prefix up to the semicolon; a time that is not a number leaves 0. An odd number of
  // backslashes before a line feed continues the record, keeping the line feed and dropping one
  // backslash; an even number ends it.
  const Case cases[] = {
      {"extended record", ": 100:0;git status\n", {{"git status", 100}}},
      {"elapsed time missing", ": 100;ls\n", {{"ls", 100}}},
      {"blanks around the time", ":  100 :3;ls\n", {{"ls", 100}}},
      {"plain line", "make test\n", {{"make test", 0}}},
      {"time not a number", ": abc:0;ls -l\n", {{"ls -l", 0}}},
      {"no semicolon keeps the whole record", ": 100:0 ls\n", {{": 100:0 ls", 0}}},
      {"one backslash continues", ": 100:0;echo a\\\necho b\n", {{"echo a\necho b", 100}}},
      {"two backslashes do not", ": 100:0;echo a\\\\\necho b\n", {{"echo a\\\\", 100}, {"echo b", 0}}},
      {"three backslashes continue, keeping two", "echo a\\\\\\\nb\n", {{"echo a\\\\\nb", 0}}},
      {"carriage return dropped", ": 5:0;ls\r\n", {{"ls", 5}}},
      {"empty line ends a continued record", "echo a\\\n\nls\n", {{"echo a", 0}, {"ls", 0}}},
      {"continued to the end of the file", "echo a\\", {{"echo a", 0}}},
      {"no final line feed", "ls", {{"ls", 0}}},
      {"blank command skipped", ": 100:0;   \n", {}},
      {"command trimmed", ": 100:0;  ls  \n", {{"ls", 100}}},
      {"negative time kept", ": -5:0;ls\n", {{"ls", -5}}},
  };
  // The case name is streamed into the message so a failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(zsh(c.input), c.want) << c.name;
}

TEST(ZshHistory, UndoesMetafyBeforeDecoding) {
  // "ß→" as zsh writes it: every byte from 0x83 to 0xA2 becomes 0x83 and the byte XOR 0x20.
  EXPECT_EQ(zsh(": 1:0;echo \xC3\x83\xBF\xE2\x83\xA6\x83\xB2\n"), (Entries{{"echo ß→", 1}}));
  // 0x83 0xA3 is the lone byte 0x83, which is not UTF-8 on its own.
  EXPECT_EQ(zsh("a\x83\xA3z"), (Entries{{"a\xEF\xBF\xBDz", 0}}));
  // A 0x83 at the very end stays as it is.
  EXPECT_EQ(zsh("a\x83"), (Entries{{"a\xEF\xBF\xBD", 0}}));
}

TEST(BashHistory, TimeLinesDateTheNextLineOnly) {
  // A line of '#' and a number dates only the next command. A line of blanks takes the pending
  // time and records nothing, while a truly empty line keeps it; a '#' with no number is itself a
  // command.
  const Case cases[] = {
      {"time then two commands", "#100\nls\npwd\n", {{"ls", 100}, {"pwd", 0}}},
      {"second time line wins", "#100\n#200\nls\n", {{"ls", 200}}},
      {"blank-padded time", "#  300 \nls\n", {{"ls", 300}}},
      {"empty lines keep the pending time", "#100\n\n\nls\n", {{"ls", 100}}},
      {"lone hash is a command", "#\nls\n", {{"#", 0}, {"ls", 0}}},
      {"comment is a command", "#!/bin/sh\n# note\n", {{"#!/bin/sh", 0}, {"# note", 0}}},
      {"blank line takes the time and adds nothing", "#100\n   \nls\n", {{"ls", 0}}},
      {"carriage returns", "#100\r\nls\r\n", {{"ls", 100}}},
      {"time at the end dates nothing", "ls\n#100\n", {{"ls", 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(bash(c.input), c.want) << c.name;
}

TEST(FishHistory, CommandsEscapesAndTimes) {
  const Case cases[] = {
      {"dated command", "- cmd: ls\n  when: 100\n", {{"ls", 100}}},
      {"escapes", "- cmd: a\\nb\\\\c\\qd\\\n  when: 1\n", {{"a\nb\\cqd\\", 1}}},
      {"no when before the next command", "- cmd: ls\n- cmd: pwd\n  when: 5\n", {{"ls", 0}, {"pwd", 5}}},
      {"no when before the end", "- cmd: ls\n", {{"ls", 0}}},
      {"when with nothing pending", "  when: 5\n- cmd: ls\n", {{"ls", 0}}},
      {"unreadable when", "- cmd: ls\n  when: soon\n", {{"ls", 0}}},
      {"empty when", "- cmd: ls\n  when: \n", {{"ls", 0}}},
      {"paths lines ignored", "- cmd: vi a\n  when: 7\n  paths:\n    - a\n", {{"vi a", 7}}},
      {"indented cmd is not a command", "  - cmd: ls\n", {}},
      {"carriage return trimmed", "- cmd: ls\r\n  when: 9\r\n", {{"ls", 9}}},
  };
  for (const auto& c : cases) EXPECT_EQ(fish(c.input), c.want) << c.name;
}

}  // namespace
}  // namespace orvem::history
