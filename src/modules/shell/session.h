// Shell sessions: a series of runs that share a working directory without a shell staying alive.
// Each run is a fresh /bin/sh whose script prints, after the command, the session's marker and the
// directory the shell ended in; that line is split off the output and the directory kept for the next
// run. Nothing but the directory carries over.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "modules/shell/run.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::shell {

struct ShellState;

class ShellSession {
 public:
  ShellSession(std::string marker, workspace::WorkspaceEnv ws, std::string cwd)
      : marker(std::move(marker)), workspace(std::move(ws)), cwd_(std::move(cwd)) {}

  const std::string marker;
  const workspace::WorkspaceEnv workspace;
  // While true, a run's `cwd` argument may set the directory; cleared when a run first delivers.
  std::atomic<bool> first_run{true};

  std::string current_cwd() const {
    std::lock_guard g(mu_);
    return cwd_;
  }
  void set_cwd(std::string cwd) {
    std::lock_guard g(mu_);
    cwd_ = std::move(cwd);
  }

 private:
  mutable std::mutex mu_;
  std::string cwd_;
};

struct SessionRunResult {
  ShellRunResult run;
  std::string cwd_after;

  // The run's keys followed by cwd_after.
  Json to_json() const;
};

// "__ORVEM_CWD_{:016x}_{:016x}__" from a wall-clock reading in nanoseconds, the process-wide open
// counter's value before its increment, and the process id.
std::string make_marker(uint64_t clock_ns, uint64_t counter, uint32_t pid);
// The next marker of this process (takes a counter value).
std::string next_marker();

// The command, then the status saved, the marker and $(pwd) printed on their own line, and the
// command's status as the script's.
std::string build_session_script(std::string_view command, std::string_view marker);

struct MarkerSplit {
  std::string stdout_text;           // the output before the marker, final line feeds removed
  std::optional<std::string> cwd;    // the trimmed line after the marker
};
// Splits at the last occurrence of the marker; without one, the output stays whole and no directory.
MarkerSplit split_marker_output(const std::string& stdout_text, std::string_view marker);

// The body of shell_session_open: checks `cwd`, settles the first directory and stores the session.
Result<uint32_t> open_shell_session(ShellState& state, const workspace::WorkspaceRegistry& reg,
                                    const std::optional<std::string>& cwd,
                                    const std::optional<workspace::WorkspaceEnv>& ws);

// One run of a session, blocking for the run's length.
Result<SessionRunResult> run_in_shell_session(ShellSession& session, const std::string& command,
                                              const std::optional<std::string>& cwd,
                                              const std::optional<workspace::WorkspaceEnv>& ws,
                                              std::chrono::seconds timeout);

}  // namespace orvem::shell
