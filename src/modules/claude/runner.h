// Running the `claude` tool: found on the login search path, started with the login environment in a
// process group of its own, its output read without ever letting a pipe stall it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "core/result.h"

namespace orvem::claude {

inline constexpr std::string_view kNotInstalled = "Claude Code is not installed on this computer.";
inline constexpr std::string_view kAuthRequired =
    "CLAUDE_AUTH_REQUIRED: Not signed in to Claude Code. Run `claude auth login` in a terminal, then try again.";
inline constexpr std::string_view kCliFailed = "The claude command failed.";

// The sign-in text when `text` reads like a refused sign-in.
std::optional<std::string> detect_claude_auth_error(std::string_view text);

// Where `claude` is on the login search path. Blocking (may capture the login environment).
std::optional<std::string> locate_claude();

// The command for one run of the tool at `path`: the login environment, its own process group, every
// stream the null device until the caller says otherwise.
proc::SpawnOptions claude_command(const std::string& path, std::vector<std::string> args);

// The run's end as the readers of its pipes see it: once the tool has ended, a reader gives up a pipe
// that a surviving descendant keeps open after a short grace instead of holding the reply.
class ExitMark {
 public:
  void mark();
  std::optional<std::chrono::steady_clock::time_point> when() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> at_;
};

inline constexpr std::chrono::milliseconds kDrainGrace{500};

// Reads `fd` line by line (a line ends at "\n"; a "\r" before it is dropped; a last line without one
// counts) and hands each to `on_line` until it answers false, the stream ends, a read fails, or the
// run ended and the pipe stayed quiet past the grace. Lines that are not UTF-8 are skipped.
void read_lines(int fd, const ExitMark& exit, const std::function<bool(std::string_view)>& on_line);

// Reads `fd` to its end under the same rules; keeps at most `cap` bytes.
std::string read_all(int fd, const ExitMark& exit, size_t cap = 16u << 20);

// Runs to completion, reading both pipes at once. The error is the OS error text.
Result<proc::RunOutput> run_to_end(proc::SpawnOptions opts);

// The trimmed standard error, or `fallback` when it is blank; the sign-in text instead when
// `detect_auth` and it reads like a refused sign-in.
std::string failure_text(std::string_view stderr_bytes, std::string_view fallback, bool detect_auth);

// One run of the tool with these arguments: its standard output (invalid UTF-8 replaced), or the
// error text for a missing tool, a failed start or an unsuccessful exit. Blocking.
Result<std::string> run_claude_cli(const std::vector<std::string>& args);

}  // namespace orvem::claude
