// The runner against stand-in programs where git itself cannot show the case (exact output sizes, a
// stuck ssh, a helper that keeps the pipes open) and against the real git.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "git_fixture.h"
#include "modules/git/availability.h"
#include "modules/git/runner.h"

#include <signal.h>
#include <thread>

namespace orvem::git {
namespace {

using testing::write_script;
using Clock = std::chrono::steady_clock;

class GitRunner : public testing::GitTest {
 protected:
  // Restores the default timeouts after each test. bin holds the scripts that take git's place.
  ~GitRunner() override { git_timeouts() = GitTimeouts{}; }
  orvem::testing::TempDir bin;
};

TEST_F(GitRunner, OutputCapIsExact) {
  // The script writes $1 bytes of 'a' to stdout and as many zero bytes to stderr. At exactly
  // kOutputCap nothing is cut; at kOutputCap + 1 the first kOutputCap bytes are kept and the
  // truncation flag is set.
  set_git_program(write_script(bin, "git", "head -c \"$1\" /dev/zero | tr '\\0' a\nhead -c \"$1\" /dev/zero >&2\n"));
  auto exact = run_git(root.path(), {std::to_string(kOutputCap)});
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->stdout_bytes.size(), kOutputCap);
  EXPECT_FALSE(exact->stdout_truncated);
  EXPECT_EQ(exact->exit_code, 0);

  auto over = run_git(root.path(), {std::to_string(kOutputCap + 1)});
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(over->stdout_bytes, std::string(kOutputCap, 'a'));
  EXPECT_TRUE(over->stdout_truncated);
  // Stderr is capped at the same size.
  EXPECT_EQ(over->stderr_bytes.size(), kOutputCap);
}

TEST_F(GitRunner, ArgumentsReachGitUnchangedAndTheEnvironmentIsFixed) {
  // The script prints each argument in brackets, then the prompt setting, LC_ALL, GIT_DIR and the
  // working directory. The expected line shows several things: arguments arrive one for one
  // without shell expansion, prompts are off, LC_ALL is C, a GIT_DIR inherited from the test is
  // removed, and git runs in the given directory.
  set_git_program(write_script(bin, "git",
                               "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                               "printf '\\n%s|%s|%s|%s\\n' \"$GIT_TERMINAL_PROMPT\" \"$LC_ALL\" \"${GIT_DIR-unset}\" "
                               "\"$(pwd)\"\nexit 3\n"));
  ::setenv("GIT_DIR", "/nowhere/.git", 1);
  auto r = run_git(root.path(), {"-c", "a b", "--", "$(x)"});
  ::unsetenv("GIT_DIR");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stdout_bytes, "[-c][a b][--][$(x)]\n0|C|unset|" + root.path() + "\n");
  // A nonzero exit is reported as the exit code, not as a failed call.
  EXPECT_EQ(r->exit_code, 3);

  auto lines = run_git_lines(root.path(), {"x"});
  ASSERT_TRUE(lines.ok());
  EXPECT_TRUE(lines->empty());  // a failed git is no lines, not an error
  auto first = run_git_first_line(root.path(), {"x"});
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(*first);
}

TEST_F(GitRunner, FirstLineAndLinesOfRealOutput) {
  set_git_program(write_script(bin, "git", "printf '%b' \"$1\"\n"));
  // With printf %b, the argument's escapes become real output. The first line is trimmed of
  // surrounding spaces, and a blank or all-space first line gives no value.
  EXPECT_EQ(*run_git_first_line(root.path(), {"  main  \\nsecond\\n"}), std::optional<std::string>("main"));
  EXPECT_EQ(*run_git_first_line(root.path(), {"\\n"}), std::nullopt);
  EXPECT_EQ(*run_git_first_line(root.path(), {"   \\n"}), std::nullopt);
  // The stray carriage returns are dropped, and the final line "b" counts even without a newline.
  EXPECT_EQ(*run_git_lines(root.path(), {"a\\r\\r\\nb"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(run_git_lines(root.path(), {"\\0377\\n"})->empty());  // not UTF-8
}

TEST_F(GitRunner, SpawnFailureIsReported) {
  set_git_program(bin.path() + "/missing-git");
  auto r = run_git(root.path(), {"status"});
  ASSERT_FALSE(r.ok());
  // A program that cannot be started is an error carrying the system's reason and errno.
  EXPECT_EQ(r.error().message(), "failed to spawn git: No such file or directory (os error 2)");
}

TEST_F(GitRunner, TimeOutEndsTheWholeGroupEvenWhenAGrandchildHoldsThePipes) {
  // git fetches through a stuck ssh whose own child keeps stdout and stderr open.
  const std::string pidfile = bin.path() + "/grandchild.pid";
  // The fake ssh starts a background sleep, records its pid, then sleeps in the foreground. Both
  // keep git's pipes open past the one-second timeout.
  const std::string ssh = write_script(bin, "ssh", "sleep 300 &\necho $! > '" + pidfile + "'\nsleep 300\n");
  const std::string repo = make_repo();
  ::setenv("GIT_SSH_COMMAND", ssh.c_str(), 1);
  git_timeouts().term_grace = std::chrono::milliseconds(300);
  const auto t0 = Clock::now();
  auto r = run_git_with_timeout(repo, {"ls-remote", "ssh://git@example.invalid/repo.git"}, std::chrono::seconds(1));
  const auto took = Clock::now() - t0;
  ::unsetenv("GIT_SSH_COMMAND");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  // A timed-out run has no exit code.
  EXPECT_FALSE(r->exit_code);
  EXPECT_LT(took, std::chrono::seconds(60));  // the stuck ssh would hold it 300 s
  auto classified = classify_git_failure(*r, "git fetch failed");
  ASSERT_FALSE(classified.ok());
  EXPECT_EQ(classified.error().message(), "git fetch failed timed out");

  // The grandchild went with the group.
  const std::string pid = testing::sh_ok(bin.path(), "cat '" + pidfile + "'");
  ASSERT_FALSE(pid.empty());
  bool gone = false;
  // Signal 0 only tests whether the pid exists. The loop waits up to 1000 × 10 ms for the
  // grandchild to disappear, since its death after the group signal is not immediate.
  for (int i = 0; i < 1000 && !gone; ++i) {
    gone = ::kill(std::atoi(pid.c_str()), 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(GitRunner, ABackgroundHelperDoesNotHoldTheReply) {
  // git has exited, but something it started still holds the pipes (a hook's background job).
  set_git_program(write_script(bin, "git", "echo done\n(sleep 30 &)\nexit 0\n"));
  const auto t0 = Clock::now();
  auto r = run_git(root.path(), {});
  ASSERT_TRUE(r.ok());
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));  // the helper lives 30 s
  EXPECT_EQ(r->stdout_bytes, "done\n");
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_FALSE(r->timed_out);
}

TEST_F(GitRunner, AuthAndHostKeyTextsFromSsh) {
  struct Case {
    std::string ssh_says;
    std::string message;
  } cases[] = {
      {"git@example.invalid: Permission denied (publickey).",
       "authentication required: git@example.invalid: Permission denied (publickey).. Configure a credential helper "
       "or SSH key."},
      {"Host key verification failed.",
       "host key verification failed. Run the command once in the terminal to trust the host."},
  };
  const std::string repo = make_repo();
  for (const auto& c : cases) {
    const std::string ssh = write_script(bin, "ssh", "echo '" + c.ssh_says + "' >&2\nexit 255\n");
    ::setenv("GIT_SSH_COMMAND", ssh.c_str(), 1);
    auto r = run_git(repo, {"ls-remote", "ssh://git@example.invalid/repo.git"});
    ::unsetenv("GIT_SSH_COMMAND");
    ASSERT_TRUE(r.ok());
    // The same ssh texts the remote tests see through git_fetch, classified here straight from a
    // runner result.
    auto classified = classify_git_failure(*r, "git fetch failed");
    ASSERT_FALSE(classified.ok());
    EXPECT_EQ(classified.error().message(), c.message);
  }
}

TEST_F(GitRunner, VersionTextsOfAStandInGit) {
  struct Case {
    std::string prints;
    int code;
    std::string verdict;
  } cases[] = {
      {"git version 2.39.3 (Apple Git-146)", 0, "ok"},
      {"git version 2.22.5", 0, "git 2.22.5 is too old; Orvem needs git 2.23 or newer."},
      {"git version 2.40.0", 1, "git is not available on PATH. Install Git and retry."},
  };
  for (const auto& c : cases) {
    set_git_program(write_script(bin, "git", "echo '" + c.prints + "'\nexit " + std::to_string(c.code) + "\n"));
    // Runs with the version timeout. A nonzero exit means not available whatever is printed, a
    // trailing vendor suffix after the version number is accepted, and 2.22.5 falls below the 2.23
    // minimum.
    const GitAvailability a = judge_version_output(run_git_with_timeout(root.path(), {"--version"}, git_timeouts().version));
    const std::string verdict = a.kind == GitAvailability::Kind::Available ? "ok"
                                : a.kind == GitAvailability::Kind::TooOld
                                    ? GitError::too_old(a.found).message()
                                    : GitError::not_available().message();
    EXPECT_EQ(verdict, c.verdict) << c.prints;
  }
}

}  // namespace
}  // namespace orvem::git
