// Fuzzy ranking: the query syntax, smart case and normalisation, and the order compared with
// `fzf --filter --scheme=path`, which scores the same family of algorithm.
#include <gtest/gtest.h>

#include "modules/fs/fuzzy.h"
#include "unit/fs_search/fs_fixture.h"

namespace orvem::fs {
namespace {

using namespace orvem::fs::fixture;
using orvem::testing::TempDir;

std::vector<std::string> ranked(const std::string& query, const std::vector<std::string>& cands) {
  std::vector<std::string_view> views(cands.begin(), cands.end());
  std::vector<std::string> out;
  for (const auto& r : fuzzy_rank(query, views)) out.push_back(cands[r.index]);
  return out;
}

const std::vector<std::string> kPaths = {
    "src/main.rs",          "src/domain/mailer.rs", "docs/main.md",          "src/Main.java",
    "README.md",            "src/lib.rs",           "src/modules/fs/grep.cpp", "src/modules/fs/glob.cpp",
    "tests/unit/fs_search/grep_test.cpp", "docs/src/notes.md", "docs/guide/index.md", "web/src/main.ts",
    "web/src/terminal/writer.ts", "Cargo.toml",     "src/app/command_table.cpp", "scripts/setup",
    "src/core/text.cpp",    "src/core/paths.cpp",   "bench/fs_search/grep_bench.cpp", "ma/in",
};

TEST(FuzzyRank, AgreesWithFzfOnPathQueries) {
  TempDir tmp;
  std::string input;
  for (const auto& p : kPaths) input += p + "\n";
  for (const char* q : {"main", "mai", "grep", "src", "fsgrep", "smfg", "docs", "ts", "cpp", "core", "Main",
                        "'src", "^docs", ".md$", "'src ^docs", "main !docs", "tbl", "wrt", "mn"}) {
    auto want = split(run_tool({"/usr/bin/fzf", "--filter", q, "--scheme=path"}, tmp.path(), tmp.path(), input), '\n');
    EXPECT_EQ(ranked(q, kPaths), want) << "query " << q;
  }
}

TEST(FuzzyRank, SmartCaseAndTheOperators) {
  const std::vector<std::string> c = {"src/main.rs", "src/Main.java", "docs/main.md", "docs/src/x.md"};
  EXPECT_EQ(ranked("Main", c), (std::vector<std::string>{"src/Main.java"}));
  EXPECT_EQ(ranked("main", c).size(), 3u);
  EXPECT_EQ(ranked("'src ^docs", c), (std::vector<std::string>{"docs/src/x.md"}));
  EXPECT_EQ(ranked("^src/main.rs$", c), (std::vector<std::string>{"src/main.rs"}));
  EXPECT_EQ(ranked("'src/main.rs$", c), (std::vector<std::string>{"src/main.rs"}));
  EXPECT_EQ(ranked("'src/main$", c), std::vector<std::string>{});
  // Inverted atoms add nothing; an all-dropped query keeps every candidate, shortest first.
  EXPECT_EQ(ranked("!", c), (std::vector<std::string>{"src/main.rs", "docs/main.md", "src/Main.java", "docs/src/x.md"}));
  EXPECT_EQ(ranked("!java", c), (std::vector<std::string>{"src/main.rs", "docs/main.md", "docs/src/x.md"}));
  // Escapes: a literal leading "!" or "^", a trailing "$", and a blank inside an atom.
  const std::vector<std::string> odd = {"!bang", "^hat", "cash$", "two words", "two"};
  EXPECT_EQ(ranked("\\!bang", odd), (std::vector<std::string>{"!bang"}));
  EXPECT_EQ(ranked("\\^hat", odd), (std::vector<std::string>{"^hat"}));
  EXPECT_EQ(ranked("cash\\$", odd), (std::vector<std::string>{"cash$"}));
  EXPECT_EQ(ranked("'two\\ words", odd), (std::vector<std::string>{"two words"}));
}

TEST(FuzzyRank, NormalisationUnlessTheAtomHasADiacritic) {
  const std::vector<std::string> c = {"docs/école.md", "docs/ecole.md"};
  EXPECT_EQ(ranked("ecole", c).size(), 2u);
  EXPECT_EQ(ranked("école", c), (std::vector<std::string>{"docs/école.md"}));
  EXPECT_EQ(ranked("ÉCOLE", c), std::vector<std::string>{});
  // A grapheme of several characters counts as its first one.
  EXPECT_EQ(ranked("cafe", {"cafe\xCC\x81.txt"}).size(), 1u);
}

TEST(FuzzyRank, EqualScoresGoShorterFirstThenInOrder) {
  // fzf keeps its input order when every score is 0; the ranking here still puts shorter paths first.
  const std::vector<std::string> c = {"c/y/a", "a/x", "b/x/a", "a/y"};
  EXPECT_EQ(ranked("!zzz", c), (std::vector<std::string>{"a/x", "a/y", "c/y/a", "b/x/a"}));
}

}  // namespace
}  // namespace orvem::fs
