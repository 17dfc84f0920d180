/*
 * Resolves the git program, builds its environment and runs it as a child process, reading both
 * output pipes until it ends or its time-out runs out. The program path and the trusted folders
 * are process-wide state, each behind its own mutex, and read at the start of each run.
 * run_git_into judges the working directory's trust first. A trusted repository runs as asked,
 * with a ceiling on git's upward search. An untrusted one runs only restricted reading commands,
 * sometimes after a listing of filter drivers. run_git_process does the spawn and the poll loop,
 * and the line wrappers turn its output into lines or a first line.
 */
#include "modules/git/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>

#include "core/os_error.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "modules/git/untrusted.h"
#include "modules/workspace/trust.h"

// The process environment, copied again by git_environment on each run.
extern char** environ;

namespace orvem::git {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The size of each read from a pipe, and of the stack buffer run_git_process reads into.
constexpr size_t kReadChunk = 16 * 1024;

// Variables that make git act on another repository than the one in its working directory
// (`git rev-parse --local-env-vars`); a parent git running us from a hook sets some of them.
constexpr std::array<std::string_view, 16> kRepoLocalVars = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY", "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE",
    "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX",
    "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE", "GIT_COMMON_DIR"};

// Every inherited entry with one of these keys is dropped by git_environment, so each key reaches
// git once, with the value given here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kFixedEnv = {{
    {"GIT_TERMINAL_PROMPT", "0"},
    {"GIT_ASKPASS", ""},
    {"SSH_ASKPASS", ""},
    {"GIT_OPTIONAL_LOCKS", "0"},
    {"GCM_INTERACTIVE", "Never"},
    {"GCM_PROVIDER", ""},
    {"LC_ALL", "C"},
    // Output is read in chunks, never a line at a time: git need not write each commit of a long
    // walk on its own.
    {"GIT_FLUSH", "0"},
}};

// With g_program empty, the next git_program call searches PATH again.
std::mutex g_program_mu;
std::optional<std::string> g_program;  // guarded by g_program_mu

// Readers copy the pointer under the lock and use it after releasing it, so a set replaced by
// set_trusted_folders stays alive while a run still checks it.
std::mutex g_trust_mu;
std::shared_ptr<const workspace::TrustedFolders> g_trusted;  // guarded by g_trust_mu

// One pipe being read. `sink` is only ever set for standard output in a streamed run. Otherwise
// the bytes are kept, up to kOutputCap.
struct Stream {
  UniqueFd* fd;
  std::string* bytes;
  const OutputSink* sink = nullptr;
  bool truncated = false;

  // Keeps what fits and flags the rest. With 100 bytes of room and a 16384-byte chunk, 100 bytes
  // are appended and `truncated` is set. The min keeps `room` from wrapping when `bytes` already
  // holds kOutputCap or more.
  void take(const char* data, size_t n) {
    const size_t room = kOutputCap - std::min(kOutputCap, bytes->size());
    if (n > room) truncated = true;
    bytes->append(data, std::min(n, room));
  }
};

Clock::time_point after(Clock::time_point t, milliseconds d) { return t + d; }

int poll_ms(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
}

// When the group cannot be signalled, git alone gets the signal.
void signal_group(proc::Child& child, int sig) {
  if (!child.kill_group(sig)) child.kill(sig);
}

}  // namespace

// One instance for the whole process. run_git_process copies it at its start, so a change made
// during a run does not affect that run.
GitTimeouts& git_timeouts() {
  static GitTimeouts t;
  return t;
}

// Empty and relative entries are skipped. With "bin:/opt/", "bin" is passed over and "/opt/git" is
// tried, since a trailing "/" is not doubled.
std::optional<std::string> find_git_program(std::string_view path_env) {
  while (true) {
    const auto colon = path_env.find(':');
    const std::string_view dir = path_env.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += "git";
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    // Only the last entry has no colon after it.
    if (colon == std::string_view::npos) return std::nullopt;
    path_env.remove_prefix(colon + 1);
  }
}

std::optional<std::string> git_program() {
  std::lock_guard g(g_program_mu);
  if (!g_program) {
    // Only a found program is kept, so installing git later takes effect.
    const char* path = ::getenv("PATH");
    g_program = find_git_program(path ? path : "");
  }
  return g_program;
}

// Setting none makes the next git_program call search PATH again.
void set_git_program(std::optional<std::string> program) {
  std::lock_guard g(g_program_mu);
  g_program = std::move(program);
}

// An entry with no "=" is matched whole as its key. A null `base` yields only the fixed settings.
// GIT_CEILING_DIRECTORIES is inherited, and with_ceiling extends it.
std::vector<std::string> git_environment(char** base) {
  std::vector<std::string> env;
  for (char** e = base; e && *e; ++e) {
    const std::string_view kv(*e);
    const std::string_view key = kv.substr(0, kv.find('='));
    const bool dropped =
        std::find(kRepoLocalVars.begin(), kRepoLocalVars.end(), key) != kRepoLocalVars.end() ||
        std::any_of(kFixedEnv.begin(), kFixedEnv.end(), [&](const auto& f) { return f.first == key; });
    if (!dropped) env.emplace_back(kv);
  }
  for (const auto& [k, v] : kFixedEnv) env.push_back(std::string(k) + "=" + std::string(v));
  return env;
}

void set_trusted_folders(std::shared_ptr<const workspace::TrustedFolders> trusted) {
  std::lock_guard g(g_trust_mu);
  g_trusted = std::move(trusted);
}

// An empty `dir` means ".". A path that cannot be canonicalised is untrusted and reported under
// `dir` as given. With no trusted set installed, nothing is trusted.
RepositoryTrust repository_trust(const std::string& dir) {
  std::shared_ptr<const workspace::TrustedFolders> trusted;
  {
    std::lock_guard g(g_trust_mu);
    trusted = g_trusted;
  }
  auto canon = paths::canonicalize(dir.empty() ? std::string(".") : dir);
  if (!canon) return {false, dir};
  std::string top = workspace::project_top_level(*canon);
  const bool ok = trusted && trusted->covers(top);
  return {ok, std::move(top)};
}

namespace {

// GIT_CEILING_DIRECTORIES with `dir` added: git looks for the repository below it only.
std::vector<std::string> with_ceiling(std::vector<std::string> env, const std::string& dir) {
  // Only the first matching entry is extended. A non-empty value gets ":" before `dir`, and an
  // empty one ("GIT_CEILING_DIRECTORIES=") gets `dir` alone.
  constexpr std::string_view kKey = "GIT_CEILING_DIRECTORIES=";
  for (auto& e : env) {
    if (e.rfind(kKey, 0) != 0) continue;
    if (e.size() > kKey.size()) e += ":";
    e += dir;
    return env;
  }
  env.push_back(std::string(kKey) + dir);
  return env;
}

// Polls both pipes and git's pidfd until git has exited and both pipes are closed, or until
// stop_at passes. Time-outs are counted against the clock and not in the poll call.
GitResult<GitOutput> run_git_process(const std::string& cwd, const std::vector<std::string>& args,
                                     std::vector<std::string> env, milliseconds timeout,
                                     const OutputSink* sink = nullptr) {
  auto program = git_program();
  // With no git found, the run fails as a spawn error carrying ENOENT's text.
  if (!program) return fail(GitError::spawn(os_error_text(ENOENT)));
  const GitTimeouts limits = git_timeouts();

  proc::SpawnOptions opts;
  opts.program = *program;
  opts.argv0 = "git";
  opts.args = args;
  opts.env = std::move(env);
  if (!cwd.empty()) opts.cwd = cwd;
  opts.stdin_mode = proc::Stdio::Null;
  opts.stdout_mode = proc::Stdio::Pipe;
  opts.stderr_mode = proc::Stdio::Pipe;
  // Its own session: a time-out ends git with everything it started (ssh, hooks, helpers), and no
  // terminal of ours is reachable for a prompt.
  opts.new_session = true;

  auto spawned = proc::spawn(std::move(opts));
  if (!spawned) return fail(GitError::spawn(spawned.error()));
  proc::Child& child = **spawned;
  if (!child.stdout_fd()) return fail(GitError::spawn("no stdout pipe"));
  if (!child.stderr_fd()) return fail(GitError::spawn("no stderr pipe"));

  GitOutput out;
  out.stdout_bytes.reserve(64 * 1024);
  out.stderr_bytes.reserve(4 * 1024);
  Stream streams[2] = {{&child.stdout_fd(), &out.stdout_bytes, sink}, {&child.stderr_fd(), &out.stderr_bytes}};
  for (auto& s : streams) {
    const int fl = ::fcntl(s.fd->get(), F_GETFL);
    // Non-blocking, so that a read after a readiness report that yields nothing returns EAGAIN
    // instead of stalling the loop. On failure git is killed before returning, because nothing
    // would read its pipes.
    if (fl < 0 || ::fcntl(s.fd->get(), F_SETFL, fl | O_NONBLOCK) < 0) {
      signal_group(child, SIGKILL);
      return fail(GitError::io(last_os_error()));
    }
  }

  // With the default timeouts, SIGTERM goes to the group at 30 s and SIGKILL at 31 s. Reading
  // stops by 31.5 s at the latest.
  const auto deadline = after(Clock::now(), timeout);
  std::optional<Clock::time_point> kill_at;  // SIGTERM sent; SIGKILL due then
  std::optional<Clock::time_point> stop_at;  // stop reading then
  bool exited = false;
  bool killed = false;
  char buf[kReadChunk];

  for (;;) {
    const bool open = streams[0].fd->valid() || streams[1].fd->valid();
    if (exited && !open) break;
    const auto now = Clock::now();
    if (stop_at && now >= *stop_at) break;
    if (!exited && !out.timed_out && now >= deadline) {
      out.timed_out = true;
      signal_group(child, SIGTERM);
      kill_at = after(now, limits.term_grace);
      // Looping again lets kill_at take part in the next wait.
      continue;
    }
    if (!exited && kill_at && !killed && now >= *kill_at) {
      killed = true;
      signal_group(child, SIGKILL);
      stop_at = after(now, limits.drain_grace);
      continue;
    }

    pollfd pfds[3];
    int which[3];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd->valid()) {
        pfds[n] = {streams[i].fd->get(), POLLIN, 0};
        which[n++] = i;
      }
    }
    // The pidfd becomes readable when git ends. It is polled only until that is seen.
    if (!exited) {
      pfds[n] = {child.pidfd(), POLLIN, 0};
      which[n++] = 2;
    }
    // The poll wakes at the earliest pending moment among stop_at, the deadline and kill_at.
    std::optional<Clock::time_point> wake = stop_at;
    auto earliest = [&](Clock::time_point t) { wake = wake ? std::min(*wake, t) : t; };
    if (!exited && !out.timed_out) earliest(deadline);
    if (!exited && kill_at && !killed) earliest(*kill_at);
    const int rc = ::poll(pfds, n, wake ? poll_ms(*wake) : -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      const std::string e = last_os_error();
      signal_group(child, SIGKILL);
      return fail(GitError::io(e));
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (!pfds[k].revents) continue;
      if (which[k] < 2) {
        Stream& s = streams[which[k]];
        const ssize_t got = proc::read_retry(s.fd->get(), buf, sizeof buf);
        // A streamed chunk goes to the sink and is not kept, so no cap applies. A false return
        // closes our end, and git meets a broken pipe on its next write.
        if (got > 0 && s.sink) {
          if (!(*s.sink)(std::string_view(buf, static_cast<size_t>(got)))) {
            s.fd->reset();
            out.stopped = true;
          }
        } else if (got > 0) {
          s.take(buf, static_cast<size_t>(got));
        } else if (got == 0 || errno != EAGAIN) {
          s.fd->reset();
        }
      } else {
        exited = true;
        // Whatever git left running after a time-out goes with it; the group id is still ours
        // until git is reaped below.
        if (out.timed_out && !killed) {
          killed = true;
          child.kill_group(SIGKILL);
        }
        // Pipes still held by git's descendants are read for at most drain_grace more. The min
        // keeps an earlier stop_at set after SIGKILL.
        const auto grace_end = after(Clock::now(), limits.drain_grace);
        stop_at = stop_at ? std::min(*stop_at, grace_end) : grace_end;
      }
    }
  }

  std::optional<proc::ExitStatus> status;
  if (exited) {
    status = child.wait();
  } else {
    // The loop ended without seeing git exit only after SIGKILL and its drain time, so the wait is
    // bounded.
    status = child.wait_for(limits.drain_grace + limits.term_grace);
  }
  // After a time-out no exit code is reported, even when git ended on SIGTERM with one.
  if (status && !out.timed_out) out.exit_code = status->code;
  // Only standard output's truncation is reported. Standard error's flag is dropped.
  out.stdout_truncated = streams[0].truncated;
  return out;
}

// `sink`: where the run's own output goes as it arrives (none: kept in the result); a listing the
// untrusted run makes first is always kept.
GitResult<GitOutput> run_git_into(const std::string& cwd, const std::vector<std::string>& args,
                                  milliseconds timeout, const OutputSink* sink) {
  std::vector<std::string> env = git_environment(environ);
  // The version query opens no repository (the availability check runs it wherever the program is).
  if (args == std::vector<std::string>{"--version"}) return run_git_process(cwd, args, std::move(env), timeout, sink);
  const RepositoryTrust trust = repository_trust(cwd);
  if (trust.trusted) {
    // Trust was judged by the nearest ".git"; git passes over one it cannot use (a dangling link, a
    // folder that is no repository) and would go on upwards into folders nobody trusted.
    const std::string above = paths::parent(trust.folder);
    // For a top level of /home/u/proj the ceiling is /home/u, so git stops its upward search
    // before that folder. An empty parent adds no ceiling.
    if (!above.empty()) env = with_ceiling(std::move(env), above);
    return run_git_process(cwd, args, std::move(env), timeout, sink);
  }

  // Commands that read_only_refusal picks are refused before anything runs.
  if (read_only_refusal(args)) return fail(GitError::untrusted(text::utf8_lossy(trust.folder)));
  env = untrusted_environment(std::move(env));
  std::vector<std::string> drivers;
  if (reads_work_tree(args)) {
    // Filter drivers are named by attributes, so each one the settings define is emptied by name.
    auto listing = run_git_process(cwd, *untrusted_args(filter_listing_args(), {}), env, timeout);
    if (!listing) return fail(listing.error());
    if (listing->timed_out) return fail(GitError::timeout("git config"));
    // 1: no filter settings at all. Anything else (settings git cannot read, a cut listing) leaves
    // drivers unknown, and so the run is refused.
    const bool read = listing->exit_code && (*listing->exit_code == 0 || *listing->exit_code == 1);
    if (!read || listing->stdout_truncated) return fail(GitError::untrusted(text::utf8_lossy(trust.folder)));
    drivers = filter_driver_names(listing->stdout_bytes);
  }
  auto restricted = untrusted_args(args, drivers);
  // When untrusted_args cannot restrict the command, it is refused.
  if (!restricted) return fail(GitError::untrusted(text::utf8_lossy(trust.folder)));
  return run_git_process(cwd, *restricted, std::move(env), timeout, sink);
}

}  // namespace

GitResult<GitOutput> run_git_with_timeout(const std::string& cwd, const std::vector<std::string>& args,
                                          milliseconds timeout) {
  return run_git_into(cwd, args, timeout, nullptr);
}

// No cap applies to a sink's output, but the standard time-out still does.
GitResult<GitOutput> run_git_streamed(const std::string& cwd, const std::vector<std::string>& args,
                                      const OutputSink& sink) {
  return run_git_into(cwd, args, git_timeouts().standard, &sink);
}

GitResult<GitOutput> run_git(const std::string& cwd, const std::vector<std::string>& args) {
  return run_git_with_timeout(cwd, args, git_timeouts().standard);
}

// "a\r\nb\n\nc" gives "a", "b", "", "c". A final newline adds no empty line, so "a\n" gives "a",
// and empty text gives no lines. Every trailing "\r" is removed.
std::vector<std::string> split_output_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Spawn failures and time-outs are errors. A non-zero or missing exit code, or output that is not
// UTF-8, gives an empty list, which is indistinguishable from empty output.
GitResult<std::vector<std::string>> run_git_lines(const std::string& cwd, const std::vector<std::string>& args) {
  auto out = run_git(cwd, args);
  if (!out) return fail(out.error());
  if (out->timed_out) return fail(GitError::timeout("git command"));
  if (!out->exit_code || *out->exit_code != 0) return std::vector<std::string>{};
  if (!text::is_valid_utf8(out->stdout_bytes)) return std::vector<std::string>{};
  return split_output_lines(out->stdout_bytes);
}

// "  main  \nrest" gives "main". An empty or whitespace-only first line gives none, as does a
// failed run.
GitResult<std::optional<std::string>> run_git_first_line(const std::string& cwd,
                                                         const std::vector<std::string>& args) {
  auto out = run_git(cwd, args);
  if (!out) return fail(out.error());
  if (out->timed_out) return fail(GitError::timeout("git command"));
  if (!out->exit_code || *out->exit_code != 0) return std::optional<std::string>{};
  if (!text::is_valid_utf8(out->stdout_bytes)) return std::optional<std::string>{};
  std::string_view s = out->stdout_bytes;
  const auto nl = s.find('\n');
  s = text::trim(s.substr(0, nl));
  if (s.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(s));
}

}  // namespace orvem::git
