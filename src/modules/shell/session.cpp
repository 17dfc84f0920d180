/*
 * Builds shell sessions on top of run_shell_command_blocking. Each run wraps the command in a
 * script that prints a per-session marker and the final working directory; that line is split off
 * stdout and the directory is stored in the ShellSession. Markers mix a process-wide counter with
 * the clock and the process id, and the counter is also written out whole, so markers from one
 * process differ. Opening a session checks and settles its first directory and stores it under a
 * fresh id. Runs may overlap, and whichever finishes last sets the directory.
 */
#include "modules/shell/session.h"

#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "core/paths.h"
#include "core/text.h"
#include "host/paths.h"
#include "modules/shell/state.h"

namespace orvem::shell {

namespace {

std::atomic<uint64_t> g_session_marker_counter{0};

// The text the directory check validated is the only one a session may move to: a path with white
// space around it names some other entry than the one that was checked.
bool usable_dir_argument(const std::optional<std::string>& cwd) {
  return cwd && !cwd->empty() && text::trim(*cwd).size() == cwd->size() && paths::is_dir(*cwd);
}

}  // namespace

Json SessionRunResult::to_json() const {
  Json j = run.to_json();
  j["cwd_after"] = cwd_after;
  return j;
}

std::string make_marker(uint64_t clock_ns, uint64_t counter, uint32_t pid) {
  // Example: clock_ns 0x10, counter 1, pid 0. rotl(1, 17) is 0x20000, so first is 0x20010 and the
  // marker is __ORVEM_CWD_0000000000020010_0000000000000001__, 47 characters, which fits the
  // buffer.
  const uint64_t first = clock_ns ^ std::rotl(counter, 17) ^ (static_cast<uint64_t>(pid) << 31);
  char buf[64];
  std::snprintf(buf, sizeof buf, "__ORVEM_CWD_%016llx_%016llx__", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(counter));
  return buf;
}

std::string next_marker() {
  // fetch_add gives each call its own counter value, even across threads.
  const uint64_t c = g_session_marker_counter.fetch_add(1);
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const uint64_t ns =
      since.count() < 0 ? 0 : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  return make_marker(ns, c, static_cast<uint32_t>(::getpid()));
}

std::string build_session_script(std::string_view command, std::string_view marker) {
  std::string s;
  s.append(command);
  // Saving $? right after the command keeps the printf from replacing the status the script exits
  // with.
  s.append("\n__orvem_rc=$?\nprintf '\\n%s%s\\n' '");
  // The leading \n puts the marker at the start of a line even when the command's output did not
  // end with one. The marker sits inside single quotes, and its hex-only form never contains one.
  s.append(marker);
  s.append("' \"$(pwd)\"\nexit $__orvem_rc\n");
  return s;
}

MarkerSplit split_marker_output(const std::string& stdout_text, std::string_view marker) {
  // The last occurrence wins, so a command that prints the marker itself does not cut the output
  // short. If the capture was truncated before the printf line, no marker is found.
  const size_t at = stdout_text.rfind(marker);
  if (at == std::string::npos) return MarkerSplit{stdout_text, std::nullopt};
  std::string_view rest = std::string_view(stdout_text).substr(at + marker.size());
  const size_t nl = rest.find('\n');
  if (nl != std::string_view::npos) {
    rest = rest.substr(0, nl);
    // Drops a carriage return just before the line feed.
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  }
  std::string before = stdout_text.substr(0, at);
  while (!before.empty() && before.back() == '\n') before.pop_back();
  // Example: "hi\n\n<marker>/tmp\n" gives stdout "hi" and cwd "/tmp".
  return MarkerSplit{std::move(before), std::string(text::trim(rest))};
}

Result<uint32_t> open_shell_session(ShellState& state, const workspace::WorkspaceRegistry& reg,
                                    const std::optional<std::string>& cwd,
                                    const std::optional<workspace::WorkspaceEnv>& ws_arg) {
  const workspace::WorkspaceEnv ws = ws_arg.value_or(workspace::WorkspaceEnv::local());
  auto checked = reg.check_cwd(cwd);
  if (!checked) return std::move(checked).take_error();

  // A directory given with blanks around it starts the session in the trimmed directory, the one
  // the check accepted; a blank one counts as none.
  std::string first;
  const std::string trimmed = cwd ? std::string(text::trim(*cwd)) : std::string();
  // A trimmed directory that does not exist falls through: a local workspace then starts in the
  // home directory, or "/" without one.
  if (!trimmed.empty() && paths::is_dir(trimmed)) {
    first = trimmed;
  } else if (!ws.is_wsl()) {
    auto home = host::home_dir();
    first = home ? text::utf8_lossy(*home) : "/";
  } else {
    // A WSL session needs an existing starting directory, and without one opening fails.
    return err(workspace::wsl_unavailable_error(ws.distro));
  }

  auto session = std::make_shared<ShellSession>(next_marker(), ws, std::move(first));
  // The id is taken from the counter, which starts at 1, before the lock, so the map store below
  // is the only step done under the lock.
  const uint32_t id = state.next_session_id.fetch_add(1);
  std::shared_ptr<ShellSession> replaced;  // dropped outside the lock
  {
    std::unique_lock g(state.sessions_mu);
    auto& slot = state.sessions[id];
    // If the counter ever comes back to an id still stored, that session is replaced, and its
    // reference is released after the lock scope closes.
    replaced = std::exchange(slot, std::move(session));
  }
  return id;
}

Result<SessionRunResult> run_in_shell_session(ShellSession& session, const std::string& command,
                                              const std::optional<std::string>& cwd,
                                              const std::optional<workspace::WorkspaceEnv>& ws,
                                              std::chrono::seconds timeout) {
  const std::string_view trimmed = text::trim(command);
  if (trimmed.empty()) return err("empty command");
  // Later runs ignore `cwd` and start where the last run ended. Even on the first run, a text with
  // blanks around it, or one that is not a directory, is ignored.
  if (session.first_run.load(std::memory_order_acquire) && usable_dir_argument(cwd)) session.set_cwd(*cwd);
  const std::string dir = session.current_cwd();
  // A run's workspace argument overrides the session's workspace for this run only.
  const workspace::WorkspaceEnv run_ws = ws.value_or(session.workspace);

  auto r = run_shell_command_blocking(build_session_script(trimmed, session.marker), dir, run_ws, timeout);
  if (!r) return std::move(r).take_error();
  // This is cleared only after a successful spawn, so a failed first spawn still lets the next run
  // set the directory.
  session.first_run.store(false, std::memory_order_release);

  MarkerSplit split = split_marker_output(r->stdout_text, session.marker);
  if (split.cwd) {
    r->stdout_text = std::move(split.stdout_text);
    // The directory is kept only when the marker was found and still names a directory. A run
    // killed before its printf leaves both the session's directory and its output as they were.
    if (!split.cwd->empty() && paths::is_dir(*split.cwd)) session.set_cwd(std::move(*split.cwd));
  }
  return SessionRunResult{std::move(*r), session.current_cwd()};
}

}  // namespace orvem::shell
