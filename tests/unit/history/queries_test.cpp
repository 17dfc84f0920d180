// Suggestions, command names, recording and filtering over a small history in display order.
#include "modules/history/queries.h"

#include <gtest/gtest.h>

#include "modules/history/loader.h"

namespace orvem::history {
namespace {

using Names = std::vector<std::string>;

HistoryData sorted(std::vector<HistoryEntry> entries, std::vector<std::string> exes = {}) {
  sort_history_entries(entries);
  return HistoryData{std::move(entries), std::move(exes)};
}

TEST(HistorySuggest, LongerCommandsBeginningWithTheLine) {
  const auto d = sorted({{"git status", 100, 1}, {"git stash", 50, 9}, {"git", 300, 1}, {"Git log", 400, 1}});
  const struct {
    std::string line;
    std::optional<std::string> want;
  } cases[] = {
      {"", std::nullopt},
      {"git", "git status"},        // "git" itself is no candidate
      {"git st", "git status"},     // newest wins over the most used
      {"git sta", "git status"},
      {"git stas", "git stash"},
      {"GIT", std::nullopt},        // case matters
      {"git status", std::nullopt}, // a whole command is not longer than itself
      {"git ", "git status"},
      {" git", std::nullopt},       // not trimmed
      {"x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(suggest_command(d, c.line), c.want) << c.line;
}

TEST(HistorySuggest, TiesGoToCountThenToTheLaterEntry) {
  auto d = sorted({{"make a", 100, 1}, {"make b", 100, 3}, {"make c", 90, 9}});
  EXPECT_EQ(suggest_command(d, "make"), "make b");
  d = sorted({{"make a", 100, 2}, {"make b", 100, 2}});
  EXPECT_EQ(suggest_command(d, "make"), "make b");
}

TEST(HistoryCommands, RanksFirstWordsThenExecutables) {
  const auto d = sorted({{"git status", 10, 3}, {"git push", 9, 1}, {"Git", 8, 5}, {"gcc -c a.c", 7, 1},
                         {"ls\t-la", 6, 4}, {"git\u3000x", 5, 1}},
                        {"gcc", "gdb", "git", "go", "ls"});
  // git: 3 + 1 + 1 = 5 ties with Git: 5; "Git" is smaller in byte order. U+3000 is white space too.
  EXPECT_EQ(command_names(d, "", 50), (Names{"Git", "git", "ls", "gcc", "gdb", "go"}));
  EXPECT_EQ(command_names(d, "g", 50), (Names{"git", "gcc", "gdb", "go"}));
  EXPECT_EQ(command_names(d, "g", 2), (Names{"git", "gcc"}));
  EXPECT_EQ(command_names(d, "git", 50), (Names{"git"}));
  EXPECT_EQ(command_names(d, "gd", 50), (Names{"gdb"}));
  EXPECT_EQ(command_names(d, "z", 50), Names{});
  // The limit is checked after each addition: 0 still gives the best name.
  EXPECT_EQ(command_names(d, "", 0), (Names{"Git"}));
  EXPECT_EQ(command_names(d, "go", 0), (Names{"go"}));
  EXPECT_EQ(command_names(HistoryData{}, "", 0), Names{});
}

TEST(HistoryRecord, MergesTrimmedAndSetsTheClockEvenBackwards) {
  auto d = sorted({{"make", 500, 1}, {"ls", 300, 2}, {"pwd", 300, 1}});
  record_command(d, "  pwd ", 300);
  EXPECT_EQ(d.entries, (std::vector<HistoryEntry>{{"make", 500, 1}, {"ls", 300, 2}, {"pwd", 300, 2}}));
  record_command(d, "make", 400);  // later than the clock: set back, placed by the new time
  EXPECT_EQ(d.entries[0], (HistoryEntry{"make", 400, 2}));
  record_command(d, "vim", 100);
  EXPECT_EQ(d.entries.back(), (HistoryEntry{"vim", 100, 1}));
  record_command(d, " \t ", 900);
  EXPECT_EQ(d.entries.size(), 4u);
}

TEST(HistoryList, UnicodeLowerCaseFilterAndLimit) {
  const auto d = sorted({{"cd école", 9, 1}, {"echo ÉCOLE", 8, 1}, {"ls", 7, 1}, {"grep İstanbul", 6, 1}});
  EXPECT_EQ(list_commands(d, "ÉCOLE", 200), (Names{"cd école", "echo ÉCOLE"}));
  EXPECT_EQ(list_commands(d, "  école ", 200), (Names{"cd école", "echo ÉCOLE"}));
  EXPECT_EQ(list_commands(d, "LS", 200), (Names{"ls"}));
  EXPECT_EQ(list_commands(d, "   ", 200), (Names{"cd école", "echo ÉCOLE", "ls", "grep İstanbul"}));
  EXPECT_EQ(list_commands(d, "", 2), (Names{"cd école", "echo ÉCOLE"}));
  EXPECT_EQ(list_commands(d, "", 0), (Names{"cd école"}));
  EXPECT_EQ(list_commands(d, "zzz", 0), Names{});
  // Full lower-casing: "İ" becomes "i" followed by a combining dot.
  EXPECT_EQ(list_commands(d, "İSTANBUL", 200), (Names{"grep İstanbul"}));
}

TEST(HistoryWords, FirstWordStopsAtUnicodeWhiteSpace) {
  EXPECT_EQ(first_word("ls -la"), "ls");
  EXPECT_EQ(first_word("ls"), "ls");
  EXPECT_EQ(first_word("éa\u00A0b"), "éa");
  EXPECT_EQ(first_word("a\nb"), "a");
}

}  // namespace
}  // namespace orvem::history
