// The exact argument list of every git run a command makes, recorded by a stand-in git that then
// runs the real one.
#include <gtest/gtest.h>

#include "git_fixture.h"

namespace orvem::git {
namespace {

using Runs = std::vector<std::vector<std::string>>;

class GitArguments : public testing::GitTest {
 protected:
  GitArguments() {
    repo = make_repo();
    write(repo + "/a.txt", "one\n");
    commit_all(repo);
    write(repo + "/a.txt", "two\n");
  }
  Runs runs_of(const std::string& name, Json args) {
    recorder.clear();
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.done);
    return recorder.runs();
  }
  std::string repo;
  testing::RecordingGit recorder;
};

TEST_F(GitArguments, ReadingCommands) {
  struct Case {
    std::string name;
    Json args;
    Runs runs;
  } cases[] = {
      {"git_status",
       {{"repoRoot", repo}},
       {{"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"}, {"stash", "list"}}},
      {"git_panel_snapshot",
       {{"cwd", repo}},
       {{"rev-parse", "--show-toplevel"},
        {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"},
        {"stash", "list"}}},
      {"git_resolve_repo",
       {{"cwd", repo}},
       {{"rev-parse", "--show-toplevel"},
        {"rev-parse", "--abbrev-ref", "HEAD"},
        {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}}},
      {"git_diff", {{"repoRoot", repo}, {"staged", false}}, {{"diff", "--no-color", "--no-ext-diff"}}},
      {"git_diff",
       {{"repoRoot", repo}, {"path", nullptr}, {"staged", true}},
       {{"diff", "--no-color", "--no-ext-diff", "--cached"}}},
      {"git_diff",
       {{"repoRoot", repo}, {"path", "-a.txt"}, {"staged", true}},
       {{"--literal-pathspecs", "diff", "--no-color", "--no-ext-diff", "--cached", "--", "-a.txt"}}},
      {"git_diff_content",
       {{"repoRoot", repo}, {"path", "a.txt"}, {"staged", false}},
       {{"show", "--no-textconv", ":0:a.txt"},
        {"--literal-pathspecs", "diff", "--no-color", "--no-ext-diff", "--", "a.txt"}}},
      {"git_diff_content",
       {{"repoRoot", repo}, {"path", "b.txt"}, {"staged", true}, {"originalPath", "a.txt"}},
       {{"show", "--no-textconv", "HEAD:a.txt"},
        {"show", "--no-textconv", ":0:b.txt"},
        {"--literal-pathspecs", "diff", "--no-color", "--no-ext-diff", "--cached", "--", "b.txt"}}},
      {"git_show_image_base64", {{"repoRoot", repo}, {"spec", "HEAD:x.png"}}, {{"show", "--no-textconv", "HEAD:x.png"}}},
      {"git_show_image_base64", {{"repoRoot", repo}, {"spec", "HEAD:x.txt"}}, {}},
  };
  for (auto& c : cases) EXPECT_EQ(runs_of(c.name, c.args), c.runs) << c.name << " " << c.args.dump();
}

}  // namespace
}  // namespace orvem::git
