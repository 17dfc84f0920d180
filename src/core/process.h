// The one way this program starts a child process.
//
// Every child is started with posix_spawn: the pipes it is given are O_CLOEXEC on our side, every
// descriptor above 2 is closed in the child, SIGPIPE and every other signal disposition is reset to
// default and the signal mask emptied, and the child may get its own session or process group. A
// `Child` is waited on and signalled through a pidfd, so a signal never reaches a pid that was reaped
// and reused; one thread may block in wait() while another calls kill().
//
// A child's status is collected only through its own pidfd (never waitpid(-1)), so the rest of the
// program must not reap children it did not start nor set SIGCHLD to SIG_IGN.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace orvem::proc {

enum class Stdio {
  Null,     // /dev/null
  Pipe,     // a pipe whose our end is held by the Child
  Inherit,  // the parent's own descriptor
};

struct SpawnOptions {
  // Program to run. A name without "/" is looked up on PATH (of the child's environment if given).
  std::string program;
  // Arguments after argv[0].
  std::vector<std::string> args;
  // argv[0]; the program text when absent.
  std::optional<std::string> argv0;
  // The child's whole environment ("KEY=VALUE"); the parent's environment when absent.
  std::optional<std::vector<std::string>> env;
  std::optional<std::string> cwd;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Null;
  Stdio stderr_mode = Stdio::Null;
  // Start a new session (setsid). Implies the child leads its own process group.
  bool new_session = false;
  // Put the child into a new process group of its own (ignored with new_session).
  bool new_process_group = false;
  // The terminal device opened in the child, after setsid, as its standard streams and its
  // controlling terminal (a pseudo-terminal's slave path). Overrides the three Stdio modes and implies
  // new_session, since only a session leader without a terminal can acquire one.
  std::optional<std::string> controlling_tty;
};

struct ExitStatus {
  std::optional<int> code;    // exit code when the child exited
  std::optional<int> signal;  // signal number when a signal ended it
  bool success() const { return code && *code == 0; }
};

// A started child. Owns its pidfd and our ends of its pipes.
//
// Destruction closes our pipe ends and never blocks: a child already ended is reaped there; one still
// running is neither killed nor waited for but handed to a single detached reaper thread ("process
// reaper") that reaps it whenever it ends, so no zombie is left behind. Kill it first if it must not
// outlive its owner. No other thread may still be using the Child when it is destroyed.
class Child {
 public:
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Our ends of the pipes (invalid when that stream was not piped). Take them to own them.
  UniqueFd& stdin_fd() { return in_; }
  UniqueFd& stdout_fd() { return out_; }
  UniqueFd& stderr_fd() { return err_; }

  // Blocks until the child ends and reaps it. Thread-safe; once reaped, later calls return the same
  // status at once.
  ExitStatus wait();
  // Non-blocking: the status if the child has ended (and reaps it), none otherwise.
  std::optional<ExitStatus> try_wait();
  // Waits at most `timeout`; none when the child is still running.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);

  // Sends `sig` to the child itself through its pidfd. False when the child was already reaped
  // (nobody is signalled) or the kernel refused.
  bool kill(int sig);
  // Sends `sig` to the child's process group; only for a child started with its own session or group,
  // and only while it has not been reaped (its pid, hence the group id, cannot have been reused).
  bool kill_group(int sig);

  bool reaped() const;
  // True for a child started with its own session or process group (its pid is its group id).
  bool leads_group() const { return leads_group_; }
  // The pidfd: readable once the child has ended (before or after it is reaped). Owned by the Child.
  int pidfd() const { return pidfd_.get(); }

 private:
  friend Result<std::unique_ptr<Child>> spawn(SpawnOptions opts);
  Child();
  // Reaps without blocking when the child has ended; the caller holds the lock.
  std::optional<ExitStatus> try_reap_locked();
  struct Impl;
  pid_t pid_ = -1;
  bool leads_group_ = false;
  UniqueFd pidfd_;
  UniqueFd in_, out_, err_;
  std::unique_ptr<Impl> impl_;
};

// Starts a child. The error text is the OS error of the failed step ("No such file or directory
// (os error 2)" for a missing program).
Result<std::unique_ptr<Child>> spawn(SpawnOptions opts);

struct RunOptions {
  // Bytes written to the child's standard input, which is then closed (with Stdio::Pipe).
  std::string stdin_data;
  // At most this many bytes of each stream are kept; the rest is read and dropped.
  size_t stdout_cap = SIZE_MAX;
  size_t stderr_cap = SIZE_MAX;
  // Kill the child (its whole group when it has one) after this long.
  std::optional<std::chrono::milliseconds> timeout;
  // After the child ended or was killed, how long to keep reading pipes that a descendant still holds.
  std::chrono::milliseconds drain_grace{500};
};

struct RunOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  bool timed_out = false;
  ExitStatus status;
};

// Spawns (stdout and stderr piped; stdin piped when stdin_data is given, else as opts.stdin_mode says)
// and runs to completion, reading both streams concurrently. Never waits past timeout + drain_grace,
// even when a descendant keeps the pipes open; descendants are killed only on a time-out (with the
// group). When even SIGKILL has not ended the child by then, `status` is empty and the Child's reaper
// collects it later. controlling_tty cannot be used here (the output is captured through pipes).
Result<RunOutput> run(SpawnOptions opts, const RunOptions& run_opts);

// Reads into `buf` retrying on EINTR; returns bytes read, 0 at end, -1 with errno on error.
ssize_t read_retry(int fd, void* buf, size_t len);
// Writes all of `data` retrying on EINTR and short writes; false with errno on error. A reader that
// went away gives EPIPE, never SIGPIPE, even where SIGPIPE is not ignored.
bool write_all(int fd, const void* data, size_t len);

}  // namespace orvem::proc
