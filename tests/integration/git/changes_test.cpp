// Staging, unstaging, discarding, resolving conflicts and committing on real repositories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "git_fixture.h"

namespace orvem::git {
namespace {

using testing::git_ok;
using testing::sh_ok;

// Each committed file holds its own name plus a newline. The names are picked so that "[slug]",
// read as a glob, would also match s, l, u and g; a test that changes all five can then tell a
// literal path from a pattern.
class GitChangesTest : public testing::GitTest {
 protected:
  GitChangesTest() {
    repo = make_repo();
    for (const char* f : {"s", "l", "u", "g", "[slug]", "a.txt"}) write(repo + "/" + f, std::string(f) + "\n");
    commit_all(repo);
  }
  // Lists paths whose index entry differs from HEAD, one per line in git's order.
  std::string staged() { return git_ok(repo, {"diff", "--cached", "--name-only"}); }
  std::string porcelain() { return git_ok(repo, {"status", "--porcelain"}); }
  // Reads the whole file as bytes; a missing file gives an empty string.
  static std::string read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string repo;
};

// All five files change, a file named "-n" appears (an option to `git add` unless guarded), and
// a.txt is deleted. Only the three named paths may end up staged; s, l, u and g staying out shows
// "[slug]" was taken literally.
TEST_F(GitChangesTest, StageAndUnstageNameOnlyTheGivenFiles) {
  for (const char* f : {"s", "l", "u", "g", "[slug]"}) write(repo + "/" + f, "changed\n");
  write(repo + "/-n", "dash\n");
  sh_ok(repo, "rm a.txt");
  ok("git_stage", {{"repoRoot", repo}, {"paths", {"[slug]", "-n", "a.txt"}}});
  EXPECT_EQ(staged(), "-n\n[slug]\na.txt\n");
  ok("git_unstage", {{"repoRoot", repo}, {"paths", {"[slug]"}}});
  EXPECT_EQ(staged(), "-n\na.txt\n");

  // One bad path and nothing is staged.
  EXPECT_EQ(error("git_stage", {{"repoRoot", repo}, {"paths", {"s", "x/../y"}}}), "invalid path: x/../y");
  EXPECT_EQ(staged(), "-n\na.txt\n");
  // The error names the folder that is outside the workspace, not the file inside it.
  EXPECT_EQ(error("git_unstage", {{"repoRoot", repo}, {"paths", {outside.path() + "/f"}}}),
            "path is outside the authorized workspace: " + outside.path());

  // Empty lists must finish without a single git run.
  testing::RecordingGit recorder;
  ok("git_stage", {{"repoRoot", repo}, {"paths", Json::array()}});
  ok("git_unstage", {{"repoRoot", repo}, {"paths", Json::array()}});
  ok("git_discard", {{"repoRoot", repo}, {"entries", Json::array()}});
  EXPECT_TRUE(recorder.runs().empty());
  // An outside root is refused even with nothing to stage, so the root check comes before the
  // empty-list shortcut.
  EXPECT_EQ(error("git_stage", {{"repoRoot", outside.path()}, {"paths", Json::array()}}),
            "path is outside the authorized workspace: " + outside.path());
}

TEST_F(GitChangesTest, UnstageBeforeTheFirstCommit) {
  const std::string fresh = make_repo("fresh");
  write(fresh + "/x.txt", "x\n");
  git_ok(fresh, {"add", "x.txt"});
  ok("git_unstage", {{"repoRoot", fresh}, {"paths", {"x.txt"}}});
  EXPECT_EQ(git_ok(fresh, {"status", "--porcelain"}), "?? x.txt\n");
}

// The second entry uses the array form [path, untracked], which is accepted the same as the object
// form. Only the three named entries may change; the untracked "x" and the modified s must
// survive.
TEST_F(GitChangesTest, DiscardTouchesOnlyTheNamedEntries) {
  for (const char* f : {"s", "l", "u", "g", "[slug]"}) write(repo + "/" + f, "changed\n");
  write(repo + "/new [x].txt", "untracked\n");
  write(repo + "/x", "untracked too\n");
  sh_ok(repo, "mkdir -p newdir && echo n > newdir/f");
  ok("git_discard", {{"repoRoot", repo},
                     {"entries", Json::array({Json{{"path", "[slug]"}, {"untracked", false}},
                                              Json::array({"new [x].txt", true}),
                                              Json{{"path", "newdir"}, {"untracked", true}}})}});
  EXPECT_EQ(read(repo + "/[slug]"), "[slug]\n");
  EXPECT_EQ(read(repo + "/s"), "changed\n");
  EXPECT_FALSE(std::filesystem::exists(repo + "/new [x].txt"));
  EXPECT_FALSE(std::filesystem::exists(repo + "/newdir"));
  EXPECT_EQ(read(repo + "/x"), "untracked too\n");

  // A deleted file comes back.
  sh_ok(repo, "rm a.txt");
  ok("git_discard", {{"repoRoot", repo}, {"entries", {{{"path", "a.txt"}, {"untracked", false}}}}});
  EXPECT_EQ(read(repo + "/a.txt"), "a.txt\n");

  // One bad entry among good ones changes nothing.
  EXPECT_EQ(error("git_discard", {{"repoRoot", repo},
                                  {"entries", {{{"path", "s"}, {"untracked", false}}, {{"path", ""}, {"untracked", true}}}}}),
            "invalid path: ");
  EXPECT_EQ(read(repo + "/s"), "changed\n");
  EXPECT_EQ(error("git_discard", {{"repoRoot", repo}, {"entries", {{{"path", "s"}}}}}),
            "invalid args `entries` for command `git_discard`: missing field `untracked`");
}

// The other branch changes both a.txt's content and its mode (0755), so the merge leaves a content
// conflict ("UU"). The shell ends with `true` because `git merge` exits non-zero on conflict.
TEST_F(GitChangesTest, ResolveAConflict) {
  git_ok(repo, {"checkout", "-q", "-b", "other"});
  write(repo + "/a.txt", "other\n");
  ASSERT_EQ(::chmod((repo + "/a.txt").c_str(), 0755), 0);
  commit_all(repo);
  git_ok(repo, {"checkout", "-q", "main"});
  write(repo + "/a.txt", "main\n");
  commit_all(repo);
  sh_ok(repo, "git merge other >/dev/null 2>&1; true");
  ASSERT_EQ(porcelain(), "UU a.txt\n");
  struct stat before {};
  ASSERT_EQ(::stat((repo + "/a.txt").c_str(), &before), 0);

  ok("git_resolve_conflict", {{"repoRoot", repo}, {"path", "a.txt"}, {"content", "merged\n"}});
  EXPECT_EQ(read(repo + "/a.txt"), "merged\n");
  EXPECT_EQ(porcelain(), "M  a.txt\n");
  struct stat after {};
  ASSERT_EQ(::stat((repo + "/a.txt").c_str(), &after), 0);
  // Writing the merged content keeps the permission bits the file had before.
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);

  // A path that does not exist yet is created, even with empty content, and staged.
  ok("git_resolve_conflict", {{"repoRoot", repo}, {"path", "empty.txt"}, {"content", ""}});
  EXPECT_EQ(read(repo + "/empty.txt"), "");
  EXPECT_NE(staged().find("empty.txt"), std::string::npos);

  // Never into the repository's own files, also not through a link.
  const std::string config = read(repo + "/.git/config");
  // A link to .git, so the check must look through links and not only at the name.
  sh_ok(repo, "ln -s .git gitdir");
  EXPECT_EQ(error("git_resolve_conflict", {{"repoRoot", repo}, {"path", ".git/config"}, {"content", "x"}}),
            "invalid path: .git/config");
  EXPECT_EQ(error("git_resolve_conflict", {{"repoRoot", repo}, {"path", "gitdir/config"}, {"content", "x"}}),
            "invalid path: gitdir/config");
  EXPECT_EQ(read(repo + "/.git/config"), config);

  // A missing parent folder fails with an I/O error, and no folders are created on the way.
  const std::string missing = error("git_resolve_conflict", {{"repoRoot", repo}, {"path", "no/dir/f"}, {"content", "x"}});
  EXPECT_EQ(missing, "io error: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(repo + "/no"));
}

// The message holds only whitespace, including a no-break space (U+00A0), and counts as empty.
TEST_F(GitChangesTest, Committing) {
  EXPECT_EQ(error("git_commit", {{"repoRoot", repo}, {"message", " \n\t\u00a0"}}), "commit message cannot be empty");
  // Nothing staged, worded three ways by git.
  EXPECT_EQ(error("git_commit", {{"repoRoot", repo}, {"message", "m"}}), "git commit: nothing staged");
  write(repo + "/s", "changed\n");
  EXPECT_EQ(error("git_commit", {{"repoRoot", repo}, {"message", "m"}}), "git commit: nothing staged");
  git_ok(repo, {"checkout", "--", "s"});
  write(repo + "/untracked.txt", "u\n");
  EXPECT_EQ(error("git_commit", {{"repoRoot", repo}, {"message", "m"}}), "git commit: nothing staged");

  git_ok(repo, {"add", "untracked.txt"});
  // Leading blank lines and surrounding spaces are dropped. The summary is the first non-blank
  // line, and git stores "subject line\n\nbody\n\n".
  const Json r = ok("git_commit", {{"repoRoot", repo}, {"message", "\n\n  subject line\n\nbody\n  "}});
  EXPECT_EQ(r["commitSha"], git_ok(repo, {"rev-parse", "HEAD"}).substr(0, 40));
  EXPECT_EQ(r["summary"], "subject line");
  EXPECT_EQ(git_ok(repo, {"log", "-1", "--format=%B"}), "subject line\n\nbody\n\n");

  // A hook that refuses.
  sh_ok(repo, "printf '#!/bin/sh\\necho \"  lint found 2 problems  \" >&2\\nexit 1\\n' > .git/hooks/pre-commit && "
              "chmod +x .git/hooks/pre-commit");
  write(repo + "/s", "again\n");
  git_ok(repo, {"add", "s"});
  EXPECT_EQ(error("git_commit", {{"repoRoot", repo}, {"message", "m"}}), "git commit failed: lint found 2 problems");
}

}  // namespace
}  // namespace orvem::git
