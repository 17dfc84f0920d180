// The exact argument list of every git run a command makes, recorded by a stand-in git that then
// runs the real one.
#include <gtest/gtest.h>

#include <algorithm>

#include "git_fixture.h"
#include "modules/git/availability.h"

namespace orvem::git {
namespace {

using Runs = std::vector<std::vector<std::string>>;

// Every case starts from a repository with one commit of a.txt ("one\n") whose working copy is
// then changed to "two\n", so the reading commands always have an unstaged change to report.
class GitArguments : public testing::GitTest {
 protected:
  GitArguments() {
    repo = make_repo();
    write(repo + "/a.txt", "one\n");
    commit_all(repo);
    write(repo + "/a.txt", "two\n");
  }
  // The log is cleared first so only this call's runs come back; `runs()` also drops the
  // `--version` queries, so the availability check never shows up in a case.
  Runs runs_of(const std::string& name, Json args) {
    recorder.clear();
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.done);
    return recorder.runs();
  }
  // Runs made side by side are recorded in whatever order they started.
  static Runs sorted(Runs r) {
    std::sort(r.begin(), r.end());
    return r;
  }
  std::string repo;
  testing::RecordingGit recorder;
  // git 2.35 and newer count the stashes in the status run itself.
  const bool stash_in_status = git_at_least(std::nullopt, 2, 35);
  // Declared after `stash_in_status` because members are built in declaration order and this
  // lambda reads it; moving it above would read an uninitialised flag.
  const std::vector<std::string> status_run = [this] {
    std::vector<std::string> run = {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"};
    if (stash_in_status) run.push_back("--show-stash");
    return run;
  }();
};

TEST_F(GitArguments, ReadingCommands) {
  Runs status_runs = {status_run};
  // Older git needs a separate `stash list` run to count stashes.
  if (!stash_in_status) status_runs.push_back({"stash", "list"});
  // Asked from the top level, the snapshot's status runs beside the top-level lookup, held to that folder.
  Runs snapshot_runs = status_runs;
  // Only the status run gets the `--work-tree` prefix. On git 2.35 and newer this gives
  // {"--work-tree=<repo>", "status", …, "--show-stash"} and then {"rev-parse", "--show-toplevel"}.
  snapshot_runs.front().insert(snapshot_runs.front().begin(), "--work-tree=" + repo);
  snapshot_runs.push_back({"rev-parse", "--show-toplevel"});
  // With `side_by_side` false, the recorded order must match exactly. Cases with a leading-dash
  // path like "-a.txt" expect `--literal-pathspecs` and a `--` before the path, so it is never
  // read as an option. A spec without an image extension ("HEAD:x.txt") expects no run at all.
  struct Case {
    std::string name;
    Json args;
    Runs runs;
    bool side_by_side = false;
  } cases[] = {
      {"git_status", {{"repoRoot", repo}}, status_runs, true},
      {"git_panel_snapshot", {{"cwd", repo}}, snapshot_runs, true},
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
  // Each failure message names the command and its arguments, since every case shares one
  // assertion.
  for (auto& c : cases) {
    if (c.side_by_side) {
      EXPECT_EQ(sorted(runs_of(c.name, c.args)), sorted(c.runs)) << c.name << " " << c.args.dump();
    } else {
      EXPECT_EQ(runs_of(c.name, c.args), c.runs) << c.name << " " << c.args.dump();
    }
  }
}

// The cases run in array order on one repository, so each sees what earlier ones left: discard
// restores a.txt and removes new.txt, conflict resolution then writes and stages a.txt, and the
// stash cases push and pop that state.
TEST_F(GitArguments, ChangingCommands) {
  // An untracked file for the discard case, which must reach it through `clean` rather than
  // `restore`.
  write(repo + "/new.txt", "n\n");
  // The first 40 characters are the full hash without the trailing newline.
  const std::string head = testing::git_ok(repo, {"rev-parse", "HEAD"}).substr(0, 40);
  // Expected runs include `git_log` with limit 0, which still asks git for one commit
  // (`--max-count=1`). `git_commit_files` is compared sorted, because its lookups run side by
  // side.
  struct Case {
    std::string name;
    Json args;
    Runs runs;
    bool side_by_side = false;
  } cases[] = {
      {"git_stage",
       {{"repoRoot", repo}, {"paths", {"a.txt", "[x]"}}},
       {{"--literal-pathspecs", "add", "--", "a.txt", "[x]"}}},
      {"git_unstage",
       {{"repoRoot", repo}, {"paths", {"a.txt"}}},
       {{"--literal-pathspecs", "reset", "-q", "HEAD", "--", "a.txt"}}},
      {"git_discard",
       {{"repoRoot", repo}, {"entries", {{{"path", "a.txt"}, {"untracked", false}}, {{"path", "new.txt"}, {"untracked", true}}}}},
       {{"--literal-pathspecs", "restore", "--worktree", "--", "a.txt"},
        {"--literal-pathspecs", "clean", "-f", "-d", "-q", "--", "new.txt"}}},
      {"git_resolve_conflict",
       {{"repoRoot", repo}, {"path", "a.txt"}, {"content", "x"}},
       {{"--literal-pathspecs", "add", "--", "a.txt"}}},
      {"git_checkout_branch", {{"repoRoot", repo}, {"branch", "main"}}, {{"checkout", "main", "--"}}},
      {"git_remote_url", {{"repoRoot", repo}}, {{"config", "--get", "remote.origin.url"}}},
      {"git_list_branches",
       {{"repoRoot", repo}},
       {{"rev-parse", "--abbrev-ref", "HEAD"},
        {"branch", "--no-column", "--format=%(refname:short)%00%(HEAD)"},
        {"worktree", "list", "--porcelain"},
        {"branch", "--no-column", "-r", "--format=%(refname:short)"}}},
      {"git_fetch", {{"repoRoot", repo}}, {{"fetch", "--prune"}}},
      {"git_pull_ff_only", {{"repoRoot", repo}}, {{"pull", "--ff-only"}}},
      {"git_stash_push", {{"repoRoot", repo}}, {{"stash", "push", "--include-untracked"}}},
      {"git_stash_pop", {{"repoRoot", repo}}, {{"stash", "pop"}}},
      {"git_log",
       {{"repoRoot", repo}, {"limit", 0}},
       {{"log", "--no-color", "--shortstat", "--max-count=1", "--format=%H%x1f%an%x1f%ae%x1f%at%x1f%P%x1f%s"}}},
      // The cursor is HEAD's only commit: its walk shows nothing follows, and no page is listed.
      {"git_log", {{"repoRoot", repo}, {"limit", 500}, {"beforeSha", head}}, {{"rev-list", "HEAD"}}},
      {"git_show_commit",
       {{"repoRoot", repo}, {"sha", head}},
       {{"show", "--no-color", "--no-ext-diff", "--patch-with-stat", head, "--"}}},
      {"git_commit_files",
       {{"repoRoot", repo}, {"sha", head}},
       {{"rev-list", "--parents", "-n", "1", head},
        {"diff-tree", "--no-commit-id", "-r", "-z", "-M", "--root", "--name-status", head},
        {"diff-tree", "--no-commit-id", "-r", "-z", "-M", "--root", "--numstat", head}},
       true},
      {"git_commit_file_diff",
       {{"repoRoot", repo}, {"sha", head}, {"path", "a.txt"}, {"originalPath", "old.txt"}},
       {{"rev-parse", head + "^"},
        {"show", "--no-textconv", head + ":a.txt"},
        {"--literal-pathspecs", "show", "--no-color", "--no-ext-diff", "--format=", "-m", "--first-parent", head, "--",
         "a.txt", "old.txt"}}},
  };
  for (auto& c : cases) {
    if (c.side_by_side) {
      EXPECT_EQ(sorted(runs_of(c.name, c.args)), sorted(c.runs)) << c.name << " " << c.args.dump();
    } else {
      EXPECT_EQ(runs_of(c.name, c.args), c.runs) << c.name << " " << c.args.dump();
    }
  }
  // A staged file so the commit has something to record. The message "  msg  " is expected to
  // reach git trimmed to "msg", followed by a `show` that reads back the new hash and subject.
  write(repo + "/staged.txt", "s\n");
  testing::git_ok(repo, {"add", "staged.txt"});
  EXPECT_EQ(runs_of("git_commit", {{"repoRoot", repo}, {"message", "  msg  "}}),
            (Runs{{"commit", "-m", "msg"}, {"show", "-s", "--format=%H%n%s", "HEAD"}}));
  // This repository has no upstream, and the test expects the push to stop after the upstream
  // lookup with no `push` run.
  const Runs push = runs_of("git_push", {{"repoRoot", repo}});
  EXPECT_EQ(push, (Runs{{"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}}));
}

}  // namespace
}  // namespace orvem::git
