// Runs the user's git: one child per call, in a session of its own, with a fixed environment, both
// streams read with a 2 MiB cap each, and a time-out after which the whole session's group is ended
// (SIGTERM, then SIGKILL after a short grace). The runner only reports what happened; callers judge
// the outcome (classify_git_failure) or use the line wrappers.
//
// git is resolved once to an absolute path from the absolute entries of PATH, so a `git` in the
// repository's own folder (or a relative PATH entry) is never run.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/git/git_error.h"

namespace orvem::workspace {
class TrustedFolders;
}

namespace orvem::git {

inline constexpr size_t kOutputCap = 2 * 1024 * 1024;

struct GitOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<int> exit_code;  // none when a signal ended git or it was killed on time-out
  bool timed_out = false;
  bool stdout_truncated = false;
  bool stopped = false;  // a streamed run's reader had what it needed and closed the pipe
};

// Time-outs of the call sites. Process-wide; tests shorten them.
struct GitTimeouts {
  std::chrono::milliseconds standard{30000};
  std::chrono::milliseconds version{10000};
  std::chrono::milliseconds network{120000};
  // Between SIGTERM and SIGKILL at a time-out: a git killed outright leaves its index lock behind.
  std::chrono::milliseconds term_grace{1000};
  // After git has ended, how long pipes still held by its descendants (a hook's background job) are
  // read before the reply goes out without them.
  std::chrono::milliseconds drain_grace{500};
};
GitTimeouts& git_timeouts();

// The first absolute entry of `path_env` (a PATH value) holding an executable regular file "git".
std::optional<std::string> find_git_program(std::string_view path_env);
// The program every run starts: found once from the process's PATH, or what a test set.
std::optional<std::string> git_program();
void set_git_program(std::optional<std::string> program);

// The child's environment: ours without the variables that would point git at another repository
// (GIT_DIR and its family), plus the fixed settings that keep git from prompting.
std::vector<std::string> git_environment(char** base);

// The trusted folders every run consults; none (the default) trusts nothing. Set at start, and by tests.
void set_trusted_folders(std::shared_ptr<const workspace::TrustedFolders> trusted);

struct RepositoryTrust {
  bool trusted = false;
  std::string folder;  // whose trust counts: the repository's top level, else the directory (bytes)
};
// Whether git started in `dir` (empty: the current directory) may run what the repository names.
RepositoryTrust repository_trust(const std::string& dir);

// `cwd` empty: the application's current directory. In a repository that is not trusted, only reading
// commands run, with everything the repository could name switched off (untrusted.h); the others fail
// with GitError::untrusted.
GitResult<GitOutput> run_git_with_timeout(const std::string& cwd, const std::vector<std::string>& args,
                                          std::chrono::milliseconds timeout);
// With the standard time-out.
GitResult<GitOutput> run_git(const std::string& cwd, const std::vector<std::string>& args);

// Standard output handed to `sink` as it arrives, not kept (no cap applies). The sink returning false
// closes our end of the pipe: git ends at its next write, as under `| head`, and the output says
// `stopped` (with no exit code when that write killed it). Standard time-out.
using OutputSink = std::function<bool(std::string_view chunk)>;
GitResult<GitOutput> run_git_streamed(const std::string& cwd, const std::vector<std::string>& args,
                                      const OutputSink& sink);

// The output's lines (empty when git failed or printed something that is not UTF-8); a time-out is
// the error "git command timed out".
GitResult<std::vector<std::string>> run_git_lines(const std::string& cwd, const std::vector<std::string>& args);
// The trimmed first line, none when empty or when git failed.
GitResult<std::optional<std::string>> run_git_first_line(const std::string& cwd,
                                                         const std::vector<std::string>& args);

// Line splitting of run_git_lines, for output already captured.
std::vector<std::string> split_output_lines(std::string_view text);

}  // namespace orvem::git
