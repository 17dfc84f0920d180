/*
 * Checks how a finished git run becomes an error message. classify_git_failure reads the exit
 * code, timeout flag, stderr and stdout and returns either success or a GitError whose message()
 * is compared word for word. The GitError factories are also checked for their fixed texts.
 */
#include <gtest/gtest.h>

#include "modules/git/git_error.h"
#include "modules/git/runner.h"

namespace orvem::git {
namespace {

// The exit code defaults to 1, so a run counts as failed unless a case says otherwise;
// std::nullopt stands for a run that ended without an exit code.
GitOutput failed_run(std::string err, std::string out = "", std::optional<int> code = 1) {
  GitOutput o;
  o.stderr_bytes = std::move(err);
  o.stdout_bytes = std::move(out);
  o.exit_code = code;
  return o;
}

// Reduces a result to one comparable string: "ok" for success, else the message, prefixed by `op`
// where the classification uses it.
std::string classify(const GitOutput& o, std::string_view op = "git push failed") {
  auto r = classify_git_failure(o, op);
  return r ? "ok" : r.error().message();
}

// Exit 0 is success even with text on stderr. Authentication messages quote only the first line of
// stderr, with the trailing "\r" removed. Empty stderr falls back to trimmed stdout, and when both
// are blank the message reads "unknown git error". An invalid byte becomes U+FFFD.
TEST(GitErrors, Classification) {
  struct Case {
    GitOutput out;
    std::string message;
  } cases[] = {
      {failed_run("warning: progress\n", "", 0), "ok"},
      {failed_run("remote: Authentication FAILED for 'https://h/r'\n"),
       "authentication required: remote: Authentication FAILED for 'https://h/r'. Configure a credential helper or SSH "
       "key."},
      {failed_run("git@h: oops\r\nPermission denied (publickey).\nfatal: Could not read from remote repository.\n"),
       "authentication required: git@h: oops. Configure a credential helper or SSH key."},
      {failed_run("fatal: could not read Username for 'https://h': terminal prompts disabled\n"),
       "authentication required: fatal: could not read Username for 'https://h': terminal prompts disabled. Configure "
       "a credential helper or SSH key."},
      {failed_run("Host key verification failed.\nfatal: Could not read from remote repository.\n"),
       "host key verification failed. Run the command once in the terminal to trust the host."},
      {failed_run("  ! [rejected] main -> main (fetch first)\n"), "git push failed: ! [rejected] main -> main (fetch first)"},
      {failed_run("", "  only stdout  \n"), "git push failed: only stdout"},
      {failed_run(" \n", "\t"), "git push failed: unknown git error"},
      {failed_run("killed by a signal", "", std::nullopt), "git push failed: killed by a signal"},
      {failed_run("bad \xff byte"), "git push failed: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.out), c.message);

  // The timeout wins over the authentication text on stderr, and the message then names only the
  // operation.
  GitOutput timed = failed_run("Permission denied (publickey)", "", std::nullopt);
  timed.timed_out = true;
  EXPECT_EQ(classify(timed), "git push failed timed out");
}

TEST(GitErrors, Messages) {
  EXPECT_EQ(GitError::failed("failed to resolve HEAD", "").message(), "failed to resolve HEAD");
  EXPECT_EQ(GitError::failed("git commit", "nothing staged").message(), "git commit: nothing staged");
  EXPECT_EQ(GitError::too_old("2.22.5").message(), "git 2.22.5 is too old; Orvem needs git 2.23 or newer.");
  EXPECT_EQ(GitError::file_too_large("/r/f", 2097153, 2097152).message(),
            "file too large to diff (2097153 bytes, max 2097152): /r/f");
  EXPECT_EQ(GitError::no_upstream().message(),
            "no upstream configured. Run `git push -u <remote> <branch>` in the terminal first.");
  EXPECT_EQ(GitError::spawn("No such file or directory (os error 2)").message(),
            "failed to spawn git: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvem::git
