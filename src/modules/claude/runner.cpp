/*
 * Finds and runs the `claude` tool, and reads its pipes so that a run that has ended cannot hold a
 * reply open. ExitMark records, under its mutex, the first moment the run was seen to end.
 * read_chunk polls with that moment in mind: it gives up a quiet pipe kDrainGrace after the end,
 * and any pipe kDrainLimit after it. read_lines and read_all are built on read_chunk.
 * run_claude_cli runs the tool with both output pipes and turns a failed exit into text for the
 * user.
 */
#include "modules/claude/runner.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "core/text.h"
#include "modules/lsp/locate_binary.h"
#include "modules/lsp/login_env.h"

namespace orvem::claude {

namespace {

using Clock = std::chrono::steady_clock;

// After the tool ended, a pipe that still has data is read on for at most this long.
constexpr std::chrono::seconds kDrainLimit{10};

// Reads one chunk; 0 at the end of the stream or when the run's grace is over, -1 on error.
ssize_t read_chunk(int fd, const ExitMark& exit, char* buf, size_t len) {
  for (;;) {
    const auto ended = exit.when();
    // For example, with the end marked at t, a poll at t+0.3 s waits 50 ms. At t+0.6 s the timeout
    // is 0, and a quiet pipe returns 0 at once. Data that keeps arriving is read until t+10 s.
    int timeout = 100;
    if (ended) {
      const auto now = Clock::now();
      // Even a pipe that keeps producing data is dropped kDrainLimit after the end, so a writer
      // that never stops cannot stall the reply.
      if (now >= *ended + kDrainLimit) return 0;
      timeout = now >= *ended + kDrainGrace ? 0 : 50;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout);
    if (r < 0) {
      // A signal that interrupts poll is not an error; the wait starts again with a freshly
      // computed timeout.
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      // A pipe that is quiet before the end keeps being waited on; once the grace is over, quiet
      // counts as end of stream.
      if (ended && Clock::now() >= *ended + kDrainGrace) return 0;
      continue;
    }
    // Readiness includes hangup, and read then returns 0, which the callers take as the end.
    return proc::read_retry(fd, buf, len);
  }
}

}  // namespace

std::optional<std::string> detect_claude_auth_error(std::string_view text) {
  static constexpr std::string_view kPhrases[] = {"not logged in", "log in",       "login",
                                                  "not authenticated", "unauthorized", "authentication",
                                                  "no credentials",   "invalid api key"};
  // The match is a substring search on the lowercased text, so any standard error that contains
  // "login" anywhere yields kAuthRequired.
  const std::string lower = text::to_lower(text::utf8_lossy(text));
  for (auto p : kPhrases) {
    if (lower.find(p) != std::string::npos) return std::string(kAuthRequired);
  }
  return std::nullopt;
}

std::optional<std::string> locate_claude() { return lsp::locate_binary("claude"); }

proc::SpawnOptions claude_command(const std::string& path, std::vector<std::string> args) {
  proc::SpawnOptions o;
  o.program = path;
  o.args = std::move(args);
  o.env = lsp::child_environment();
  o.new_process_group = true;
  return o;
}

void ExitMark::mark() {
  std::lock_guard lock(mu_);
  // Only the first call sets the time; later calls keep it, so the grace is measured from the
  // first end seen.
  if (!at_) at_ = Clock::now();
}

std::optional<Clock::time_point> ExitMark::when() const {
  std::lock_guard lock(mu_);
  return at_;
}

void read_lines(int fd, const ExitMark& exit, const std::function<bool(std::string_view)>& on_line) {
  std::string line;
  char buf[8192];
  auto deliver = [&]() {
    std::string_view l(line);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    // A line that is not valid UTF-8 is dropped but reading goes on; only on_line answering false
    // stops it.
    const bool go_on = !text::is_valid_utf8(l) || on_line(l);
    line.clear();
    return go_on;
  };
  for (;;) {
    const ssize_t n = read_chunk(fd, exit, buf, sizeof buf);
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        // A chunk with no newline waits in `line` for the next read, so a line split across
        // 8192-byte reads arrives whole.
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, nl));
      chunk.remove_prefix(nl + 1);
      if (!deliver()) return;
    }
  }
  // A last non-empty line with no "\n" is still delivered, after end of stream or a failed read.
  if (!line.empty()) deliver();
}

std::string read_all(int fd, const ExitMark& exit, size_t cap) {
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = read_chunk(fd, exit, buf, sizeof buf);
    if (n <= 0) break;
    // Once `cap` is reached, keep is 0 but reading continues, so the tool is never blocked on a
    // full pipe.
    const size_t keep = std::min(static_cast<size_t>(n), cap - out.size());
    out.append(buf, keep);
  }
  return out;
}

Result<proc::RunOutput> run_to_end(proc::SpawnOptions opts) {
  proc::RunOptions ro;
  ro.drain_grace = kDrainGrace;
  auto r = proc::run(std::move(opts), ro);
  if (!r) return std::move(r).take_error();
  // A run with neither an exit code nor a signal recorded has no known exit status, so it is
  // treated as an error.
  if (!r->status.code && !r->status.signal) return err("the process could not be waited for");
  return r;
}

std::string failure_text(std::string_view stderr_bytes, std::string_view fallback, bool detect_auth) {
  const std::string decoded = text::utf8_lossy(stderr_bytes);
  if (detect_auth) {
    if (auto auth = detect_claude_auth_error(decoded)) return *auth;
  }
  const auto trimmed = text::trim(decoded);
  // Standard error that trims to nothing, such as "\n", gives the fallback text.
  return trimmed.empty() ? std::string(fallback) : std::string(trimmed);
}

Result<std::string> run_claude_cli(const std::vector<std::string>& args) {
  auto path = locate_claude();
  if (!path) return err(std::string(kNotInstalled));
  auto cmd = claude_command(*path, args);
  cmd.stdout_mode = proc::Stdio::Pipe;
  cmd.stderr_mode = proc::Stdio::Pipe;
  auto out = run_to_end(std::move(cmd));
  if (!out) return err("Couldn't run the claude command: " + out.error());
  // Output bytes that are not UTF-8 are replaced, so this step cannot fail on them.
  if (out->status.success()) return text::utf8_lossy(out->stdout_bytes);
  return err(failure_text(out->stderr_bytes, kCliFailed, true));
}

}  // namespace orvem::claude
