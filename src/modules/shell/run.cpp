/*
 * Runs one /bin/sh command line to the end through proc::run, with stdin closed, each stream
 * capped at kCaptureCap and a time-out. It turns the raw outcome into a ShellRunResult ready to be
 * sent as JSON.
 */
#include "modules/shell/run.h"

#include "core/log.h"
#include "core/text.h"

namespace orvem::shell {

Json ShellRunResult::to_json() const {
  Json j = Json::object();
  j["stdout"] = stdout_text;
  j["stderr"] = stderr_text;
  j["exit_code"] = exit_code ? Json(*exit_code) : Json(nullptr);
  j["timed_out"] = timed_out;
  j["truncated"] = truncated;
  return j;
}

proc::SpawnOptions build_sh_command(const std::string& command) {
  proc::SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", command};
  return o;
}

uint64_t clamp_timeout_secs(std::optional<uint64_t> requested) {
  // For example: none gives 30, 0 gives 1, 45 stays 45, and 1000 gives 300.
  const uint64_t t = requested.value_or(30);
  if (t == 0) return 1;
  return t > 300 ? 300 : t;
}

Result<ShellRunResult> run_shell_command_blocking(const std::string& command, const std::optional<std::string>& cwd,
                                                  const workspace::WorkspaceEnv& ws, std::chrono::seconds timeout) {
  proc::SpawnOptions opts = build_sh_command(command);
  if (!ws.is_wsl() && cwd) opts.cwd = *cwd;
  // With a null stdin, a command that reads input sees end of file at once instead of waiting
  // until the time-out.
  opts.stdin_mode = proc::Stdio::Null;

  proc::RunOptions ro;
  ro.stdout_cap = kCaptureCap;
  ro.stderr_cap = kCaptureCap;
  ro.timeout = timeout;
  ro.drain_grace = kDrainGrace;

  auto out = proc::run(std::move(opts), ro);
  if (!out) {
    // The text names this command also for session runs; only the OS error goes into the log.
    log::warn(kLogTarget, "shell_run_command spawn failed: " + out.error());
    return std::move(out).take_error();
  }
  ShellRunResult r;
  // Bytes that are not valid UTF-8 are replaced, so bad output does not fail the run.
  r.stdout_text = text::utf8_lossy(out->stdout_bytes);
  r.stderr_text = text::utf8_lossy(out->stderr_bytes);
  r.timed_out = out->timed_out;
  // A status that raced in just before the time-out's kill is not reported.
  if (!out->timed_out && out->status.code) r.exit_code = *out->status.code;
  r.truncated = out->stdout_truncated || out->stderr_truncated;
  return r;
}

}  // namespace orvem::shell
