/*
 * Renders each GitError kind as the message shown to the user. It also turns a finished git run
 * into success or a GitError, recognising credential and host-key refusals by the phrases on
 * standard error.
 */
#include "modules/git/git_error.h"

#include <array>

#include "core/text.h"
#include "modules/git/runner.h"

namespace orvem::git {

std::string GitError::message() const {
  switch (kind) {
    case Kind::NotAvailable: return "git is not available on PATH. Install Git and retry.";
    case Kind::TooOld: return "git " + text + " is too old; Orvem needs git " + text2 + " or newer.";
    case Kind::NotADirectory: return "not a directory: " + text;
    case Kind::OutsideWorkspace: return "path is outside the authorized workspace: " + text;
    case Kind::InvalidPath: return "invalid path: " + text;
    case Kind::FileTooLarge:
      return "file too large to diff (" + std::to_string(size) + " bytes, max " + std::to_string(max) + "): " + text;
    case Kind::SymlinkRefused: return "refusing to follow symlink: " + text;
    case Kind::NoUpstream:
      return "no upstream configured. Run `git push -u <remote> <branch>` in the terminal first.";
    case Kind::AuthRequired: return "authentication required: " + text + ". Configure a credential helper or SSH key.";
    case Kind::HostKeyRejected:
      return "host key verification failed. Run the command once in the terminal to trust the host.";
    case Kind::Timeout: return text + " timed out";
    case Kind::EmptyCommitMessage: return "commit message cannot be empty";
    // With an empty detail only the operation is shown, such as "git add failed". Otherwise it
    // becomes "git add failed: <detail>".
    case Kind::Failed: return text2.empty() ? text : text + ": " + text2;
    case Kind::Spawn: return "failed to spawn git: " + text;
    case Kind::Io: return "io error: " + text;
    case Kind::Untrusted:
      return "folder not trusted: " + text +
             ". Until you trust it, git only reads this repository (trusting lets its hooks and settings run "
             "programs).";
  }
  // Reached only for a kind value outside the listed enumerators.
  return text;
}

namespace {
// "fatal: x\r\nmore" gives "fatal: x". A "\r" is dropped only when a newline follows it, so a
// single line "abc\r" is kept as is.
std::string first_line(std::string_view s) {
  const auto nl = s.find('\n');
  std::string_view line = s.substr(0, nl);
  if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}
}  // namespace

GitResult<bool> classify_git_failure(const GitOutput& out, std::string_view op) {
  // Timeout is checked first, so a run that was stopped is never judged by its partial output.
  if (out.timed_out) return fail(GitError::timeout(std::string(op)));
  // A missing exit code without a timeout falls through to be reported as a failure.
  if (out.exit_code && *out.exit_code == 0) return true;
  const std::string err_text(text::trim(text::utf8_lossy(out.stderr_bytes)));
  const std::string out_text(text::trim(text::utf8_lossy(out.stdout_bytes)));
  // Only stderr is searched for the phrases. The lowercased copy is used for matching, while the
  // reported detail keeps the original case.
  const std::string lower = text::ascii_lower(err_text);
  static constexpr std::array<std::string_view, 5> kAuth = {
      "could not read username", "could not read password", "authentication failed",
      "permission denied (publickey)", "invalid credentials"};
  for (auto phrase : kAuth) {
    // Only the first line of stderr becomes the detail of AuthRequired.
    if (lower.find(phrase) != std::string::npos) return fail(GitError::auth_required(first_line(err_text)));
  }
  if (lower.find("host key verification failed") != std::string::npos) return fail(GitError::host_key_rejected());
  // The detail is stderr, then stdout when stderr is empty, then a fixed text when both are empty.
  std::string message = !err_text.empty() ? err_text : !out_text.empty() ? out_text : "unknown git error";
  return fail(GitError::failed(std::string(op), std::move(message)));
}

}  // namespace orvem::git
