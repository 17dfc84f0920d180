// Status, repository resolution and the panel snapshot on real repositories.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "git_fixture.h"
#include "modules/git/availability.h"

namespace orvem::git {
namespace {

using testing::git_ok;
using testing::sh_ok;

// Adds helpers used by the tests below: a status call by root, a map of the changed files keyed by
// path, and a way to make the cached availability answer stale.
class GitStatusTest : public testing::GitTest {
 protected:
  // Sends the root under the key repoRoot and returns the value of the successful answer.
  Json status(const std::string& repo) { return ok("git_status", {{"repoRoot", repo}}); }
  // The changed files by path.
  static std::map<std::string, Json> files(const Json& st) {
    // std::map keeps one entry per path, so two entries with the same path would collapse and the
    // size checks count distinct paths only.
    std::map<std::string, Json> out;
    for (const auto& f : st["changedFiles"]) out[f["path"].get<std::string>()] = f;
    return out;
  }
  // The availability answer (which says what the git can do) is kept a minute: moves its clock past
  // that, so the next command asks the git in place now.
  static void forget_availability() {
    // The offset is static and only grows: the first call shifts the clock by two lifetimes, the
    // second by four, so every call lands past whatever the previous clock cached.
    static std::chrono::steady_clock::duration offset{};
    offset += 2 * GitAvailabilityCache::kLifetime;
    // The lambda captures the offset by value, so the installed clock stays fixed until the next
    // call replaces it.
    availability_cache().set_clock([o = offset] { return std::chrono::steady_clock::now() + o; });
  }
};

// The committed tree holds five files and a symlink; the edits then give a content change, a
// binary change, a staged rename, a deletion, a retargeted link, a staged-then-edited add, a
// nested untracked file and a dangling untracked link, one entry for each of the eight paths
// expected below.
TEST_F(GitStatusTest, WorkingTreeOfEveryKind) {
  const std::string repo = make_repo();
  write(repo + "/keep.txt", "keep\n");
  write(repo + "/old.txt", "a file that will be moved\n");
  // The length 9 is passed explicitly because the content begins with a NUL byte, where the const
  // char* constructor would stop.
  write(repo + "/bin.dat", std::string("\0\1\2binary", 9));
  write(repo + "/gone.txt", "gone\n");
  // The committed link points at keep.txt; relinking it to old.txt later is expected as a
  // modification of link, not a delete and an add.
  sh_ok(repo, "ln -s keep.txt link");
  commit_all(repo);
  write(repo + "/keep.txt", "changed\n");
  write(repo + "/bin.dat", std::string("\0\1\3binary", 9));
  // git mv stages the rename, so the entry is new name.txt with old.txt as its original path; the
  // space checks that such a name comes back as one path.
  git_ok(repo, {"mv", "old.txt", "new name.txt"});
  sh_ok(repo, "rm gone.txt && rm link && ln -s old.txt link");
  write(repo + "/added.txt", "new\n");
  // Staging and then editing again leaves index status A and worktree status M on one entry, which
  // is both staged and unstaged.
  git_ok(repo, {"add", "added.txt"});
  write(repo + "/added.txt", "new and changed\n");
  // dangling points at a missing target, yet the link itself is listed as untracked.
  sh_ok(repo, "mkdir -p deep/er && echo u > deep/er/untracked.txt && ln -s nowhere dangling");

  const Json st = status(repo);
  EXPECT_EQ(st["repoRoot"], repo);
  EXPECT_EQ(st["branch"], "main");
  // The new repository has no remote, so there is no upstream.
  EXPECT_EQ(st["upstream"], nullptr);
  EXPECT_EQ(st["truncated"], false);
  EXPECT_EQ(st["stashCount"], 0);
  auto f = files(st);
  // ASSERT stops here on a wrong count, because the lookups below use operator[] on a non-const
  // map and would insert empty entries for missing paths.
  ASSERT_EQ(f.size(), 8u) << st.dump();
  EXPECT_EQ(f["keep.txt"]["statusLabel"], "Modified");
  EXPECT_EQ(f["bin.dat"]["worktreeStatus"], "M");
  EXPECT_EQ(f["new name.txt"]["originalPath"], "old.txt");
  EXPECT_EQ(f["new name.txt"]["statusLabel"], "Renamed");
  EXPECT_EQ(f["gone.txt"]["statusLabel"], "Deleted");
  EXPECT_EQ(f["link"]["statusLabel"], "Modified");
  EXPECT_EQ(f["added.txt"]["indexStatus"], "A");
  EXPECT_EQ(f["added.txt"]["worktreeStatus"], "M");
  EXPECT_EQ(f["added.txt"]["staged"], true);
  EXPECT_EQ(f["added.txt"]["unstaged"], true);
  EXPECT_EQ(f["deep/er/untracked.txt"]["untracked"], true);  // every untracked file, not the folder
  EXPECT_EQ(f["dangling"]["statusLabel"], "Untracked");
}

// main and other both change both.txt, both add added.txt with different text, and other deletes
// theirs-deleted.txt while main edits it, so the merge stops with three conflicts.
TEST_F(GitStatusTest, ConflictsFromRealMerges) {
  const std::string repo = make_repo();
  write(repo + "/both.txt", "base\n");
  write(repo + "/theirs-deleted.txt", "base\n");
  commit_all(repo);
  git_ok(repo, {"checkout", "-q", "-b", "other"});
  write(repo + "/both.txt", "other\n");
  write(repo + "/added.txt", "other\n");
  git_ok(repo, {"rm", "-q", "theirs-deleted.txt"});
  commit_all(repo);
  git_ok(repo, {"checkout", "-q", "main"});
  write(repo + "/both.txt", "main\n");
  write(repo + "/added.txt", "main\n");
  write(repo + "/theirs-deleted.txt", "main\n");
  commit_all(repo);
  // The merge exits non-zero when it conflicts, so its output is dropped and the trailing true
  // keeps sh_ok from failing.
  sh_ok(repo, "git merge other >/dev/null 2>&1; true");

  auto f = files(status(repo));
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f["both.txt"]["indexStatus"], "U");
  EXPECT_EQ(f["both.txt"]["statusLabel"], "Unmerged");
  // Both sides added this file, and the entry is expected with index status A and the label Added
  // rather than Unmerged.
  EXPECT_EQ(f["added.txt"]["indexStatus"], "A");
  EXPECT_EQ(f["added.txt"]["statusLabel"], "Added");
  // The modify/delete conflict keeps U in the index column but is expected to be labelled Deleted.
  EXPECT_EQ(f["theirs-deleted.txt"]["indexStatus"], "U");
  EXPECT_EQ(f["theirs-deleted.txt"]["worktreeStatus"], "D");
  EXPECT_EQ(f["theirs-deleted.txt"]["statusLabel"], "Deleted");
}

// Two is a clone of the bare remote; the remote then gains one commit from one and two commits
// once locally, so after the fetch two is one ahead of and one behind origin/main.
TEST_F(GitStatusTest, UpstreamAheadBehindAndStashes) {
  const std::string bare = root.path() + "/remote.git";
  git_ok(root.path(), {"init", "-q", "--bare", bare});
  const std::string one = make_repo("one");
  write(one + "/f.txt", "1\n");
  commit_all(one);
  git_ok(one, {"push", "-q", bare, "main"});
  git_ok(root.path(), {"clone", "-q", bare, root.path() + "/two"});
  const std::string two = root.path() + "/two";
  write(one + "/f.txt", "2\n");
  commit_all(one);
  git_ok(one, {"push", "-q", bare, "main"});
  git_ok(two, {"fetch", "-q"});
  write(two + "/g.txt", "local\n");
  commit_all(two);
  // Each stash saves a different edit of g.txt and cleans the tree, giving three stashes and no
  // changed files.
  for (int i = 0; i < 3; ++i) {
    write(two + "/g.txt", "stash " + std::to_string(i) + "\n");
    git_ok(two, {"stash", "-q"});
  }

  const Json st = status(two);
  EXPECT_EQ(st["upstream"], "origin/main");
  EXPECT_EQ(st["ahead"], 1);
  EXPECT_EQ(st["behind"], 1);
  EXPECT_EQ(st["stashCount"], 3);
  EXPECT_TRUE(st["changedFiles"].empty());
}

TEST_F(GitStatusTest, ASnapshotLooksUpTheTopLevelWhileTheStatusRuns) {
  const std::string repo = make_repo();
  write(repo + "/f.txt", "x\n");
  // The stand-in's status marks that it has started; its top-level lookup waits for that mark (5 s
  // at most) and notes whether it came. Made one after the other, the lookup would wait in vain.
  orvem::testing::TempDir bin;
  const std::string mark = bin.path() + "/status-started", note = bin.path() + "/note";
  // Every run whose arguments include status creates the mark file; a rev-parse --show-toplevel
  // run polls for it up to 50 times, 0.1 s apart, before writing the note; both then run
  // /usr/bin/git with the same arguments.
  set_git_program(testing::write_script(
      bin, "git",
      "case \" $* \" in *\" status \"*) touch '" + mark + "' ;; esac\n"
      "if [ \"$1\" = rev-parse ] && [ \"$2\" = --show-toplevel ]; then\n"
      "  i=0; while [ ! -e '" + mark + "' ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done\n"
      "  [ -e '" + mark + "' ] && echo together > '" + note + "'\n"
      "fi\nexec /usr/bin/git \"$@\"\n"));
  const Json snap = ok("git_panel_snapshot", {{"cwd", repo}});
  // The real git is set back straight after the call, so only the snapshot runs through the
  // script.
  set_git_program("/usr/bin/git");
  EXPECT_EQ(snap["repo"]["repoRoot"], repo);
  EXPECT_EQ(snap["status"]["changedFiles"].size(), 1u);
  // cat with || true yields empty output when no note exists, so a missing note fails this
  // comparison rather than sh_ok.
  EXPECT_EQ(sh_ok(bin.path(), "cat note 2>/dev/null || true"), "together\n");
}

TEST_F(GitStatusTest, ASubfolderSnapshotListsTheWholeTreeFromTheTopLevel) {
  const std::string repo = make_repo();
  const std::string sub = root.mkdir("repo/src/deep");
  write(repo + "/top.txt", "t\n");
  write(sub + "/a.txt", "a\n");
  commit_all(repo);
  write(repo + "/top.txt", "changed\n");
  write(sub + "/new.txt", "n\n");
  write(repo + "/other.txt", "o\n");
  // The stash takes only the tracked edit of top.txt; the two untracked files stay, one outside
  // the subfolder the snapshot is asked from.
  git_ok(repo, {"stash", "-q"});
  const Json snap = ok("git_panel_snapshot", {{"cwd", sub}});
  EXPECT_EQ(snap["repo"]["repoRoot"], repo);
  EXPECT_EQ(snap["status"]["repoRoot"], repo);
  EXPECT_EQ(snap["status"]["stashCount"], 1);
  std::vector<std::string> paths;
  for (const auto& f : snap["status"]["changedFiles"]) paths.push_back(f["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"other.txt", "src/deep/new.txt"}));
  // The snapshot's status must equal a direct git_status on the top level, field for field.
  EXPECT_EQ(snap["status"], status(repo));
}

TEST_F(GitStatusTest, AGitWithoutTheStatusStashCountCountsWithItsStashList) {
  const std::string repo = make_repo();
  write(repo + "/f.txt", "1\n");
  commit_all(repo);
  for (int i = 0; i < 2; ++i) {
    write(repo + "/f.txt", "stash " + std::to_string(i) + "\n");
    git_ok(repo, {"stash", "-q"});
  }
  // git before 2.35 prints no stash count in a porcelain status, asked or not.
  orvem::testing::TempDir bin;
  const std::string runs = bin.path() + "/runs";
  // The script reports version 2.34.1 to --version and appends the arguments of every other run to
  // runs before handing over to /usr/bin/git.
  set_git_program(testing::write_script(bin, "git",
                                        "[ \"$1\" = --version ] && { echo 'git version 2.34.1'; exit 0; }\n"
                                        "echo \"$*\" >> '" + runs + "'\nexec /usr/bin/git \"$@\"\n"));
  // Without this, an answer cached earlier from the real git could still stand, and the old
  // version would not be noticed.
  forget_availability();
  EXPECT_EQ(ok("git_panel_snapshot", {{"cwd", repo}})["status"]["stashCount"], 2);
  EXPECT_EQ(status(repo)["stashCount"], 2);
  // sort | uniq reduces the log to distinct commands in sorted order, so repeated runs do not
  // change the expected text.
  const std::string ran = sh_ok(bin.path(), "sort runs | uniq");
  // The real git goes back first; the cache is then made stale again so the next status asks the
  // real git.
  set_git_program("/usr/bin/git");
  forget_availability();
  // Both status runs, the snapshot's with --work-tree and the direct one, lack --show-stash; stash
  // list does the counting, and --version is absent because the script exits before logging it.
  EXPECT_EQ(ran, "--work-tree=" + repo + " status --porcelain=v2 --branch -z --untracked-files=all\n"
                 "rev-parse --show-toplevel\nstash list\nstatus --porcelain=v2 --branch -z --untracked-files=all\n");
  // The git in place counts them in its status, if it can.
  EXPECT_EQ(status(repo)["stashCount"], 2);
}

// The file named with a lone 0xff byte, which cannot be valid UTF-8, is dropped, while ok.txt and
// the branch header still come through.
TEST_F(GitStatusTest, AFileNameThatIsNotUtf8CostsOnlyItsOwnEntry) {
  const std::string repo = make_repo();
  write(repo + "/ok.txt", "ok\n");
  write(repo + "/bad\xff.txt", "bad\n");
  const Json st = status(repo);
  ASSERT_EQ(st["changedFiles"].size(), 1u) << st.dump();
  EXPECT_EQ(st["changedFiles"][0]["path"], "ok.txt");
  EXPECT_EQ(st["branch"], "main");
}

TEST_F(GitStatusTest, AStatusPastTheOutputCapIsCutThereAndSaysSo) {
  const std::string repo = make_repo();
  // About 2.2 MB of status: 9,000 untracked files with names of 240 bytes.
  for (int n = 0; n < 9000; ++n) {
    std::string name = std::to_string(n);
    // Each name is the number left-padded with zeros to 240 bytes (7 becomes 239 zeros then 7), so
    // all names are distinct and equally long.
    write(repo + "/" + std::string(240 - name.size(), '0') + name, "");
  }
  // What git prints, cut where a kept run cuts it: every whole record, and the cut one as far as it got.
  const std::string full =
      git_ok(repo, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all", "--show-stash"});
  // Makes sure the setup really passes kOutputCap; otherwise nothing would be cut and the test
  // would prove nothing.
  ASSERT_GT(full.size(), kOutputCap);
  const std::string kept = full.substr(0, kOutputCap);
  std::vector<std::string> expected;
  // Splits the kept bytes at NULs: '#' header lines are skipped, '? ' records are untracked paths,
  // and when the cap falls 100 bytes into a record the last expected path is the 98 bytes after '?
  // '. find gives npos past the last NUL, and min clamps it to the end.
  for (size_t at = 0; at < kept.size();) {
    const size_t end = std::min(kept.find('\0', at), kept.size());
    if (kept.compare(at, 2, "? ") == 0) expected.push_back(kept.substr(at + 2, end - at - 2));
    at = end + 1;
  }
  // The direct status and the snapshot's status must cut at the same place and still report the
  // branch, whose header comes before the cut.
  for (const Json& st : {status(repo), ok("git_panel_snapshot", {{"cwd", repo}})["status"]}) {
    EXPECT_EQ(st["truncated"], true);
    EXPECT_EQ(st["branch"], "main");
    std::vector<std::string> got;
    for (const auto& f : st["changedFiles"]) got.push_back(f["path"].get<std::string>());
    EXPECT_EQ(got, expected);
  }
}

// A repository with no commits still reports main; the repo object is compared as exact JSON text,
// which fixes its keys and their order.
TEST_F(GitStatusTest, UnbornAndDetached) {
  const std::string repo = make_repo();
  Json snap = ok("git_panel_snapshot", {{"cwd", repo}});
  EXPECT_EQ(snap["repo"].dump(), R"({"repoRoot":")" + repo + R"(","branch":"main","upstream":null,"isDetached":false})");
  EXPECT_EQ(snap["status"]["ahead"], 0);
  Json info = ok("git_resolve_repo", {{"cwd", repo}});
  EXPECT_EQ(info["branch"], "main");
  EXPECT_EQ(info["isDetached"], false);

  write(repo + "/f.txt", "1\n");
  commit_all(repo);
  // --detach moves HEAD off main onto the same commit.
  git_ok(repo, {"checkout", "-q", "--detach"});
  info = ok("git_resolve_repo", {{"cwd", repo}});
  // Resolution reports the literal HEAD when detached, while the snapshot's repo reports
  // (detached); both forms are pinned here.
  EXPECT_EQ(info["branch"], "HEAD");
  EXPECT_EQ(info["isDetached"], true);
  snap = ok("git_panel_snapshot", {{"cwd", repo}});
  EXPECT_EQ(snap["repo"]["branch"], "(detached)");
  EXPECT_EQ(snap["repo"]["isDetached"], true);
  EXPECT_EQ(snap["status"]["isDetached"], true);
}

TEST_F(GitStatusTest, ASubfolderLeadsToTheTopLevelWhichIsThenAuthorised) {
  // Only the subfolder is authorised at first.
  workspace::WorkspaceRegistry& reg = *registry;
  const std::string repo = outside.mkdir("proj");
  git_ok(repo, {"init", "-q"});
  const std::string sub = outside.mkdir("proj/src/deep");
  // Only src/deep is authorised, so git_status on the repository root is refused at first.
  reg.insert_root(sub);
  EXPECT_EQ(error("git_status", {{"repoRoot", repo}}), "path is outside the authorized workspace: " + repo);

  // Resolving from the authorised subfolder finds the top level, and the next call shows that the
  // top level is authorised from then on.
  const Json info = ok("git_resolve_repo", {{"cwd", sub}});
  EXPECT_EQ(info["repoRoot"], repo);
  EXPECT_EQ(ok("git_status", {{"repoRoot", repo}})["repoRoot"], repo);
}

TEST_F(GitStatusTest, AWorkTreeElsewhereNeverWidensTheRoots) {
  const std::string repo = outside.mkdir("wide");
  git_ok(repo, {"init", "-q"});
  // core.worktree set to / makes the filesystem root the work tree, so the top-level lookup from
  // sub answers /.
  git_ok(repo, {"config", "core.worktree", "/"});
  const std::string sub = outside.mkdir("wide/sub");
  registry->insert_root(sub);
  const auto before = registry->roots();
  // Both commands refuse /, and the roots compare equal to before, so a refused top level is never
  // added.
  EXPECT_EQ(error("git_resolve_repo", {{"cwd", sub}}), "path is outside the authorized workspace: /");
  EXPECT_EQ(error("git_panel_snapshot", {{"cwd", sub}}), "path is outside the authorized workspace: /");
  EXPECT_EQ(registry->roots(), before);

  // Asked from the folder that holds the repository: a status that starts beside the top-level lookup
  // reads that folder alone, never the work tree the configuration names.
  const std::string held = outside.mkdir("held");
  git_ok(held, {"init", "-q"});
  git_ok(held, {"config", "core.worktree", "/"});
  registry->insert_root(held);
  testing::RecordingGit recorder;
  EXPECT_EQ(error("git_panel_snapshot", {{"cwd", held}}), "path is outside the authorized workspace: /");
  // (An untrusted run carries its settings first; the work tree is named before the subcommand.)
  for (const auto& run : recorder.runs()) {
    // Runs without a status word are skipped; for the others, the exact --work-tree option naming
    // held must come before that word.
    const auto at = std::find(run.begin(), run.end(), "status");
    if (at != run.end()) EXPECT_NE(std::find(run.begin(), at, "--work-tree=" + held), at);
  }
}

TEST_F(GitStatusTest, OutsideARepositoryAndBadRoots) {
  const std::string plain = root.mkdir("plain");
  // Outside a repository, resolution answers null instead of an error, and the snapshot gives null
  // for both of its parts.
  EXPECT_EQ(ok("git_resolve_repo", {{"cwd", plain}}), nullptr);
  EXPECT_EQ(ok("git_panel_snapshot", {{"cwd", plain}}).dump(), R"({"repo":null,"status":null})");
  // rfind from position 0 is a prefix test: it returns 0 only when the message starts with the
  // given text.
  EXPECT_EQ(error("git_status", {{"repoRoot", plain}}).rfind("git status failed: fatal: not a git repository", 0), 0u);

  const std::string file = root.write("file.txt", "x");
  // The path is echoed in the error as it was given, including the relative/../ prefix.
  EXPECT_EQ(error("git_status", {{"repoRoot", "relative/../" + file}}), "not a directory: relative/../" + file);
  EXPECT_EQ(error("git_status", {{"repoRoot", file}}), "not a directory: " + file);
  EXPECT_EQ(error("git_resolve_repo", {{"cwd", outside.path()}}),
            "path is outside the authorized workspace: " + outside.path());
  // Through a link into an authorised folder: accepted as the canonical path.
  const std::string repo = make_repo();
  const std::string link = outside.symlink(repo, "link");
  // The link lies outside the authorised roots but points into the repository; the answer names
  // the repository's own path.
  EXPECT_EQ(status(link)["repoRoot"], repo);
}

TEST_F(GitStatusTest, ArgumentErrorsStartNoGit) {
  testing::RecordingGit recorder;
  // Neither a missing repoRoot nor the string yes for staged gets past the argument check, and the
  // recorder confirms that no git process was started.
  EXPECT_EQ(error("git_status", Json::object()).rfind("invalid args `repoRoot` for command `git_status`: ", 0), 0u);
  EXPECT_EQ(error("git_diff", {{"repoRoot", root.path()}, {"staged", "yes"}}).rfind("invalid args `staged`", 0), 0u);
  EXPECT_TRUE(recorder.runs().empty());
}

TEST_F(GitStatusTest, ConcurrentCallsAllAnswer) {
  const std::string repo = make_repo();
  write(repo + "/f.txt", "x\n");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Six threads call git_status at once on one repository; each counts only when the call
  // finished, succeeded and listed the single untracked file.
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      auto r = caller.call("git_status", {{"repoRoot", repo}});
      if (r.done && r.ok && r.value["changedFiles"].size() == 1) ++good;
    });
  }
  for (auto& t : threads) t.join();
  // good is atomic because the threads increment it concurrently; all six calls must have
  // succeeded.
  EXPECT_EQ(good.load(), 6);
}

}  // namespace
}  // namespace orvem::git
