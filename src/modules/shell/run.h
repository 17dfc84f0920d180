// One command line run by /bin/sh with captured, capped output and a time-out. Used by the one-shot
// command and by every run of a shell session. The output is the user's data: it is never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/process.h"
#include "core/result.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::shell {

inline constexpr std::string_view kLogTarget = "orvem_lib::modules::shell";

// Bytes kept of each stream; the rest is read and dropped so the child never blocks on a full pipe.
inline constexpr size_t kCaptureCap = 262144;
// After the shell ended or was killed, how long output from descendants that still hold the pipes is
// awaited before the reply goes out without it.
inline constexpr std::chrono::milliseconds kDrainGrace{500};

struct ShellRunResult {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<int32_t> exit_code;  // none when a signal ended the shell (the time-out's kill too)
  bool timed_out = false;
  bool truncated = false;  // either stream passed the cap

  // {stdout, stderr, exit_code, timed_out, truncated}
  Json to_json() const;
};

// `/bin/sh -c <command>` with the program's own environment; streams left to the caller.
proc::SpawnOptions build_sh_command(const std::string& command);

// `timeoutSecs` to seconds: 30 when absent, then clamped to 1..300.
uint64_t clamp_timeout_secs(std::optional<uint64_t> requested);

// Runs `command`, blocking the calling thread for at most the time-out plus a short drain grace. The
// directory applies only to a local workspace. Errors are the OS error of the failed spawn.
Result<ShellRunResult> run_shell_command_blocking(const std::string& command, const std::optional<std::string>& cwd,
                                                  const workspace::WorkspaceEnv& ws, std::chrono::seconds timeout);

}  // namespace orvem::shell
