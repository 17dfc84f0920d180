// The ignore rules against git itself: a repository with nested ignore files, negations, folder-only
// patterns, anchors, "**", classes, escapes, info/exclude and a global excludes file. What git lists
// as untracked-and-not-ignored must be exactly what the walker reports, and every path's ignore mark
// must equal `git check-ignore`.
#include <gtest/gtest.h>

#include "modules/fs/ignore.h"
#include "modules/fs/walker.h"
#include "unit/fs_search/fs_fixture.h"

namespace orvem::fs {
namespace {

using namespace orvem::fs::fixture;
using orvem::testing::TempDir;

TEST(Wildmatch, FollowsGitPathnameRules) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*.c", "a.c", true},          {"*.c", "d/a.c", false},      {"a?c", "abc", true},
      {"a?c", "a/c", false},         {"**/foo", "foo", true},      {"**/foo", "a/b/foo", true},
      {"a/**/b", "a/b", true},       {"a/**/b", "a/x/y/b", true},  {"a/**", "a/x/y", true},
      {"a/**", "a", false},          {"a**b", "axb", true},        {"a**b", "a/b", false},
      {"[a-c]x", "bx", true},        {"[!a-c]x", "bx", false},     {"[^a-c]x", "dx", true},
      {"[[:digit:]]z", "7z", true},  {"[[:alpha:]]z", "7z", false}, {"\\*x", "*x", true},
      {"\\*x", "ax", false},         {"[]]", "]", true},           {"[a-]", "-", true},
      {"foo/*", "foo/bar/baz", false}, {"*/b", "a/b", true},       {"[/]", "/", false},
      {"abc[", "abc[", false},       {"x/**/", "x/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildmatch(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

TEST(IgnoreRules, LastMatchingLineWinsAndFolderOnlyNeedsAFolder) {
  const auto r = IgnoreRules::parse("# c\n*.log\n!keep.log\nout/\n/top.txt\n\\#lit\n\\!bang\nsp\\ \n  \n");
  EXPECT_EQ(r.match("a.log", false), IgnoreMatch::Ignore);
  EXPECT_EQ(r.match("keep.log", false), IgnoreMatch::Whitelist);
  EXPECT_EQ(r.match("x/keep.log", false), IgnoreMatch::Whitelist);
  EXPECT_EQ(r.match("out", true), IgnoreMatch::Ignore);
  EXPECT_EQ(r.match("out", false), IgnoreMatch::None);
  EXPECT_EQ(r.match("top.txt", false), IgnoreMatch::Ignore);
  EXPECT_EQ(r.match("d/top.txt", false), IgnoreMatch::None);
  EXPECT_EQ(r.match("#lit", false), IgnoreMatch::Ignore);
  EXPECT_EQ(r.match("!bang", false), IgnoreMatch::Ignore);
  EXPECT_EQ(r.match("sp ", false), IgnoreMatch::Ignore);
  EXPECT_EQ(r.match("# c", false), IgnoreMatch::None);
}

class IgnoreAgainstGit : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp.path() + "/home";
    repo = tmp.path() + "/repo";
    write_file(home + "/.config/git/ignore", "*.global\n/top_global.txt\n");
    git_init(repo, home);
    struct F {
      const char* path;
      const char* content;
    };
    const F files[] = {
        {".gitignore",
         "# patterns\n*.log\n!keep.log\nbuild/\n/root_only.txt\ndocs/**/*.tmp\n**/cache\na?c.txt\n[Tt]emp*\n"
         "\\#hash.txt\ntrail\\ \ndironly/\nsecret/*\n!secret/public.txt\nfoo/**\n*.o\n!/sub/*.o\n"},
        {"keep.log", ""},          {"x.log", ""},          {"build/out.bin", ""},   {"sub/build", ""},
        {"root_only.txt", ""},     {"sub/root_only.txt", ""}, {"docs/a/b/c.tmp", ""}, {"docs/c.tmp", ""},
        {"other/c.tmp", ""},       {"x/cache/f", ""},      {"cache", ""},           {"abc.txt", ""},
        {"abbc.txt", ""},          {"Temp1", ""},          {"temp2", ""},           {"TEMP3", ""},
        {"#hash.txt", ""},         {"trail ", ""},         {"trail", ""},           {"dironly", ""},
        {"sub/dironly/f", ""},     {"secret/a.txt", ""},   {"secret/public.txt", ""}, {"foo/bar/baz", ""},
        {"foo.txt", ""},           {"a.o", ""},            {"sub/b.o", ""},         {"sub/deep/c.o", ""},
        {"sub/.gitignore", "!x.log\n*.md\n/local.txt\nsubdir_only/\n"},
        {"sub/x.log", ""},         {"sub/y.log", ""},      {"sub/readme.md", ""},   {"sub/local.txt", ""},
        {"sub/deeper/local.txt", ""}, {"sub/deeper/n.md", ""}, {"sub/subdir_only/f", ""},
        {"sub/deeper/.gitignore", "!*.md\n"}, {"sub/deeper/m.md", ""},
        {".hidden/f.txt", ""},     {".env", ""},           {"z.global", ""},        {"top_global.txt", ""},
        {"sub/top_global.txt", ""}, {"excluded_by_info.txt", ""}, {"plain/ok.txt", ""},
    };
    for (const auto& f : files) write_file(repo + "/" + f.path, f.content);
    write_file(repo + "/.git/info/exclude", "excluded_by_info.txt\n");
  }

  TempDir tmp;
  std::string home, repo;
};

TEST_F(IgnoreAgainstGit, WalkedFilesEqualGitsUntrackedFiles) {
  const auto git_files = as_set(split(
      run_tool({"/usr/bin/git", "ls-files", "-z", "--others", "--exclude-standard"}, repo, home), '\0'));
  ASSERT_FALSE(git_files.empty());
  WalkOptions w;
  w.skip_hidden = false;
  w.ignore.dot_ignore = false;
  w.env = env_for(home);
  w.drop = [](const WalkEntry& e) { return e.depth == 1 && e.name() == ".git"; };
  std::set<std::string> ours;
  ASSERT_TRUE(walk(repo, w, [&](const WalkEntry& e) {
    if (e.type == EntryType::File) ours.emplace(e.rel());
    return WalkStep::Continue;
  }));
  EXPECT_EQ(ours, git_files);
}

TEST_F(IgnoreAgainstGit, EveryMarkEqualsCheckIgnore) {
  // Every path in the tree, folders included, asked of git and of our rules (a path inside an ignored
  // folder is ignored).
  std::vector<std::pair<std::string, bool>> paths;  // rel, is_dir
  for (auto it = std::filesystem::recursive_directory_iterator(repo); it != std::filesystem::end(it); ++it) {
    const std::string rel = std::filesystem::relative(it->path(), repo).string();
    if (rel == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    paths.emplace_back(rel, it->is_directory() && !it->is_symlink());
  }
  std::string input;
  for (const auto& p : paths) input += p.first + '\0';
  const auto ignored_by_git =
      as_set(split(run_tool({"/usr/bin/git", "check-ignore", "-z", "--stdin"}, repo, home, input), '\0'));

  // The tree exercises both sides: ignored by a parent rule, re-included deeper, ignored by exclude.
  EXPECT_TRUE(ignored_by_git.count("x.log") && ignored_by_git.count("excluded_by_info.txt") &&
              ignored_by_git.count("z.global") && ignored_by_git.count("build/out.bin"));
  EXPECT_FALSE(ignored_by_git.count("sub/x.log") || ignored_by_git.count("sub/deeper/m.md"));
  const auto root = IgnoreDir::for_root(repo, repo, IgnoreOptions{false, true, true},
                                        std::make_shared<const IgnoreRules>(*load_global_excludes(env_for(home))));
  for (const auto& [rel, is_dir] : paths) {
    auto node = root;
    std::string cur = repo;
    bool ignored = false;
    const auto parts = split(rel, '/');
    for (size_t i = 0; i < parts.size() && !ignored; ++i) {
      const bool last = i + 1 == parts.size();
      ignored = node->ignored(parts[i], last ? is_dir : true);
      cur += "/" + parts[i];
      if (!last) node = IgnoreDir::child(node, cur, parts[i]);
    }
    EXPECT_EQ(ignored, ignored_by_git.count(rel) == 1) << rel;
  }
}

TEST(IgnoreOutsideRepository, GitignoreNeedsARepositoryWhileDotIgnoreWorksAnywhere) {
  TempDir tmp;
  write_file(tmp / "plain/.gitignore", "*.txt\n");
  write_file(tmp / "plain/.ignore", "*.md\n");
  write_file(tmp / "plain/a.txt", "");
  write_file(tmp / "plain/b.md", "");
  write_file(tmp / "plain/c.rs", "");
  WalkOptions w;
  w.env = env_for(tmp / "nohome");
  std::set<std::string> ours;
  walk(tmp / "plain", w, [&](const WalkEntry& e) {
    if (e.type == EntryType::File) ours.emplace(e.rel());
    return WalkStep::Continue;
  });
  EXPECT_EQ(ours, (std::set<std::string>{"a.txt", "c.rs"}));
}

}  // namespace
}  // namespace orvem::fs
