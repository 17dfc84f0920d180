// The trusted folders: the stored list, what a folder's trust covers, and which folder counts for a path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "modules/workspace/trust.h"
#include "support/temp_dir.h"

namespace orvem::workspace {
namespace {

using orvem::testing::TempDir;

// Reads a whole file in binary mode; a file that cannot be opened yields an empty string.
std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(TrustFile, ReadsTheListAndCallsEverythingElseDamaged) {
  using V = std::vector<std::string>;
  // Duplicates are dropped, keeping first-seen order, and unknown keys such as "other" are
  // ignored.
  auto ok = parse_trust_file(R"({"folders": ["/a/b", "/c", "/a/b"], "other": 1})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (V{"/a/b", "/c"}));
  // trust_file_text output parses back to the same list, spaces and non-ASCII names included.
  EXPECT_EQ(*parse_trust_file(trust_file_text({"/x y", "/é"})), (V{"/x y", "/é"}));

  // Only an object whose "folders" is an array of absolute, non-root strings is accepted: "/" and
  // "//" count as the root, empty or relative entries fail, and so do trailing text after the JSON
  // and unclosed deep nesting.
  for (const char* damaged : {"", "[]", "{}", R"({"folders": {}})", R"({"folders": [1]})", R"({"folders": ["a/b"]})",
                              R"({"folders": ["/"]})", R"({"folders": ["//"]})", R"({"folders": [""]})",
                              R"({"folders": ["/a"]} x)", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}) {
    EXPECT_FALSE(parse_trust_file(damaged)) << damaged;
  }
  // Balanced nesting 100000 levels deep must also come back as an error.
  EXPECT_FALSE(parse_trust_file(std::string(100000, '[') + std::string(100000, ']')));
}

// covering_folder returns the listed folder that contains the path, matching whole components:
// "/home/u/workshop" is not under "/home/u/work", and parents of a listed folder are not covered.
TEST(TrustCovers, IsComponentWise) {
  const std::vector<std::string> folders = {"/home/u/work", "/srv/a"};
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/work", "/home/u/work"}, {"/home/u/work/p/q", "/home/u/work"}, {"/srv/a/", "/srv/a"},
      {"/home/u/workshop", nullptr},    {"/home/u", nullptr},                 {"/srv", nullptr},
      {"/", nullptr},
  };
  for (auto [path, by] : cases) {
    const auto found = covering_folder(folders, path);
    if (by) {
      EXPECT_EQ(found, std::string(by)) << path;
    } else {
      EXPECT_EQ(found, std::nullopt) << path;
    }
  }
}

// The nearest ancestor with a ".git" entry wins, so the nested repository beats the outer one; a
// ".git" file and a dangling ".git" link both count.
TEST(TrustProjectTopLevel, IsTheNearestFolderWithAGitEntry) {
  TempDir t;
  t.mkdir("repo/.git");
  t.mkdir("repo/src/deep");
  t.mkdir("repo/nested/.git");
  t.mkdir("plain/sub");
  t.mkdir("worktree");
  t.write("worktree/.git", "gitdir: /elsewhere\n");
  t.mkdir("broken/in");
  t.symlink("/nonexistent", "broken/.git");

  EXPECT_EQ(project_top_level(t / "repo"), t / "repo");
  EXPECT_EQ(project_top_level(t / "repo/src/deep"), t / "repo");
  EXPECT_EQ(project_top_level(t / "repo/nested"), t / "repo/nested");
  EXPECT_EQ(project_top_level(t / "worktree"), t / "worktree");
  EXPECT_EQ(project_top_level(t / "broken/in"), t / "broken");
  // No repository above (a temporary folder): the folder itself.
  if (!std::filesystem::exists("/.git") && project_top_level(t.path()) == t.path()) {
    EXPECT_EQ(project_top_level(t / "plain/sub"), t / "plain/sub");
  }
}

TEST(TrustedFolders, GrantCoversBelowAndIsKeptInItsFile) {
  TempDir data;
  TempDir t;
  t.mkdir("projects/a/.git");
  t.mkdir("projects/b");
  t.symlink(t / "projects", "link");
  // The file lies in a subfolder that does not exist yet, so writing it needs its parent created.
  const std::string file = data / "sub/.trusted-folders.json";
  {
    TrustedFolders trust(file);
    EXPECT_TRUE(trust.folders().empty());
    EXPECT_FALSE(trust.trusts(t / "projects/a"));
    // The link and the trailing slash are both resolved away before the folder is stored.
    ASSERT_TRUE(trust.grant(t / "link/a/"));  // kept canonical
    EXPECT_EQ(trust.folders(), std::vector<std::string>{t / "projects/a"});
    EXPECT_TRUE(trust.trusts(t / "projects/a"));
    EXPECT_FALSE(trust.trusts(t / "projects/b"));
    ASSERT_TRUE(trust.grant(t / "projects"));
    ASSERT_TRUE(trust.grant(t / "projects/b"));  // already covered: not added
    // Granting a parent keeps the earlier child entry, and the list stays in grant order.
    EXPECT_EQ(trust.folders(), (std::vector<std::string>{t / "projects/a", t / "projects"}));
    EXPECT_TRUE(trust.trusts(t / "projects/b"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The stored file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // A fresh instance reading the same file sees the same list in the same order.
  TrustedFolders again(file);
  EXPECT_EQ(again.folders(), (std::vector<std::string>{t / "projects/a", t / "projects"}));
}

TEST(TrustedFolders, RefusesWhatCannotBeTrustedAndChangesNothing) {
  TempDir data;
  TempDir t;
  const std::string f = t.write("file.txt", "x");
  TrustedFolders trust(data / ".trusted-folders.json");
  EXPECT_EQ(trust.grant("/").error(), "the root folder cannot be trusted; trust a folder below it");
  EXPECT_EQ(trust.grant(f).error(), "cannot trust " + f + ": not a folder");
  EXPECT_EQ(trust.grant(t / "missing").error(), "cannot trust " + (t / "missing") + ": No such file or directory (os error 2)");
  // None of the three refusals changed the list or created the file.
  EXPECT_TRUE(trust.folders().empty());
  EXPECT_FALSE(std::filesystem::exists(data / ".trusted-folders.json"));
}

TEST(TrustedFolders, WithdrawTakesTheFolderOffUnlessAFolderAboveStillCoversIt) {
  TempDir data;
  TempDir t;
  t.mkdir("all/one");
  t.mkdir("gone");
  const std::string file = data / ".trusted-folders.json";
  TrustedFolders trust(file);
  ASSERT_TRUE(trust.grant(t / "all/one"));
  ASSERT_TRUE(trust.grant(t / "gone"));
  ASSERT_TRUE(trust.grant(t / "all"));

  // Withdrawing a folder that a listed ancestor still covers fails and leaves all three entries in
  // place.
  EXPECT_EQ(trust.withdraw(t / "all/one").error(),
            (t / "all/one") + " stays trusted through " + (t / "all") + "; withdraw that folder instead");
  EXPECT_EQ(trust.folders().size(), 3u);

  std::filesystem::remove(t / "gone");
  ASSERT_TRUE(trust.withdraw(t / "gone/"));  // no longer there: named by its listed text
  // Withdrawing the parent leaves the child's own entry, which still trusts it.
  ASSERT_TRUE(trust.withdraw(t / "all"));
  EXPECT_EQ(trust.folders(), std::vector<std::string>{t / "all/one"});
  EXPECT_TRUE(trust.trusts(t / "all/one"));
  EXPECT_FALSE(trust.trusts(t / "all"));
  ASSERT_TRUE(trust.withdraw(t / "all"));  // not on the list: nothing to do
  EXPECT_EQ(TrustedFolders(file).folders(), std::vector<std::string>{t / "all/one"});
}

TEST(TrustedFolders, ASubfolderOfAnUntrustedRepositoryIsNotTrusted) {
  TempDir data;
  TempDir t;
  t.mkdir("download/.git");
  t.mkdir("download/pkg/src");
  TrustedFolders trust(data / ".trusted-folders.json");
  ASSERT_TRUE(trust.grant(t / "download/pkg"));
  // git in pkg/src reads download/.git's settings, so the repository's folder is what must be trusted.
  EXPECT_FALSE(trust.trusts(t / "download/pkg/src"));
  ASSERT_TRUE(trust.grant(t / "download"));
  EXPECT_TRUE(trust.trusts(t / "download/pkg/src"));
}

TEST(TrustedFolders, ADamagedFileIsKeptAsideAndTrustsNothing) {
  TempDir data;
  TempDir t;
  const std::string file = data / ".trusted-folders.json";
  const std::string damaged = R"({"folders": ["relative/path"]})";
  data.write(".trusted-folders.json", damaged);
  data.write(".trusted-folders.json.corrupt", "an older one");
  // The damaged file is moved to the first free ".corrupt" name, here ".corrupt.1" because
  // ".corrupt" is taken; the older file is untouched and the list starts empty.
  TrustedFolders trust(file);
  EXPECT_TRUE(trust.folders().empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(read(file + ".corrupt"), "an older one");
  EXPECT_EQ(read(file + ".corrupt.1"), damaged);

  // The next grant writes a new, valid file in the original place.
  ASSERT_TRUE(trust.grant(t.path()));
  EXPECT_EQ(*parse_trust_file(read(file)), std::vector<std::string>{t.path()});
}

}  // namespace
}  // namespace orvem::workspace
