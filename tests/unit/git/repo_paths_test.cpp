/*
 * Checks how a path given relative to a repository, or as an absolute path, is validated and
 * turned into a repo-relative or absolute path. The fixture builds a repository in a temporary
 * folder with three links: a folder link that stays inside, a folder link to a sibling folder
 * outside, and a file link to a file outside. rel() runs validate_repo_path and flattens its
 * result into either the relative path or "ERR " plus the error message, so accepted and refused
 * cases compare as plain strings.
 */
#include "modules/git/repo_paths.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvem::git {
namespace {

class RepoPaths : public ::testing::Test {
 protected:
  RepoPaths() {
    repo = d.mkdir("repo");
    d.mkdir("repo/src");
    d.write("repo/src/a.txt", "a");
    d.mkdir("repo/real");
    d.write("repo/real/f.txt", "f");
    d.symlink(repo + "/real", "repo/inner");  // a folder link that stays inside
    // repo/out is linked before elsewhere exists; the target only has to exist once a test
    // resolves through the link.
    d.symlink(d.path() + "/elsewhere", "repo/out");
    d.mkdir("elsewhere");
    d.write("elsewhere/secret.txt", "s");
    d.symlink(d.path() + "/elsewhere/secret.txt", "repo/leak.txt");
  }
  // Gives the converted relative path on success, or "ERR " and the error's message, so one
  // EXPECT_EQ covers both outcomes.
  std::string rel(const std::string& p) {
    auto r = validate_repo_path(repo, p);
    return r ? *r : "ERR " + r.error().message();
  }
  orvem::testing::TempDir d;
  std::string repo;
};

TEST_F(RepoPaths, AcceptedAndConverted) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"src/a.txt", "src/a.txt"},
      {"src/new/deeper/file.txt", "src/new/deeper/file.txt"},  // missing folders are allowed
      {"a//b", "a/b"},
      {"inner/f.txt", "real/f.txt"},  // a link in the parent folders is resolved
      {"leak.txt", "leak.txt"},       // the last component is the link itself, never its target
      {"a:b", "a:b"},
      {"back\\..\\slash", "back\\..\\slash"},  // an ordinary file-name character here
      {"-n", "-n"},
      {"[slug]", "[slug]"},
  };
  for (const auto& c : cases) EXPECT_EQ(rel(c.in), c.out) << c.in;
  // An absolute path inside the repository is accepted and given back relative to it.
  EXPECT_EQ(rel(repo + "/src/a.txt"), "src/a.txt");
  // check_repo_path returns the absolute path instead, with the inner link already resolved to the
  // real folder.
  auto abs = check_repo_path(repo, "inner/f.txt");
  ASSERT_TRUE(abs.ok());
  EXPECT_EQ(*abs, repo + "/real/f.txt");
}

TEST_F(RepoPaths, Refused) {
  // The embedded NUL needs the length forms: 3 bytes for "a\0b" and 14 + 3 = 17 for the message,
  // or the literal would end at the NUL.
  struct Case {
    std::string in, message;
  } cases[] = {
      {"", "invalid path: "},
      {"a/../b", "invalid path: a/../b"},
      {"./a", "invalid path: ./a"},
      {"a/./b", "invalid path: a/./b"},
      {"..", "invalid path: .."},
      {std::string("a\0b", 3), std::string("invalid path: a\0b", 17)},
      {"a\tb", "invalid path: a\tb"},
      {"a\nb", "invalid path: a\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(rel(c.in), "ERR " + c.message) << c.in;
  // Each escape through a link names the resolved folder outside the repository, not the path
  // asked for: out/secret.txt, the not yet existing out/new/x and the absolute path all report
  // <tmp>/elsewhere.
  const std::string outside = "ERR path is outside the authorized workspace: " + d.path() + "/elsewhere";
  EXPECT_EQ(rel("out/secret.txt"), outside);
  EXPECT_EQ(rel("out/new/x"), outside);
  EXPECT_EQ(rel(d.path() + "/elsewhere/secret.txt"), outside);
  // For /etc/passwd the reported folder is /etc, the parent of the last component, matching how
  // leak.txt's own target is never followed.
  EXPECT_EQ(rel("/etc/passwd"), "ERR path is outside the authorized workspace: /etc");
  // A file used as a folder fails with the system's error text rather than as an invalid path.
  EXPECT_EQ(rel("src/a.txt/x"), "ERR io error: Not a directory (os error 20)");
}

TEST(RepoRelative, Conversion) {
  // Only a whole-component prefix counts: /rx/a is not under /r and comes back unchanged, while a
  // root of / strips just the leading slash.
  EXPECT_EQ(to_repo_relative("/r", "/r/a/b"), "a/b");
  EXPECT_EQ(to_repo_relative("/r", "/rx/a"), "/rx/a");
  EXPECT_EQ(to_repo_relative("/", "/a"), "a");
}

}  // namespace
}  // namespace orvem::git
