#include "modules/lsp/login_env.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "core/thread.h"
#include "core/unique_fd.h"

extern char** environ;

namespace orvem::lsp {

namespace {

constexpr std::string_view kTarget = "orvem_lib::modules::lsp::env";
using Clock = std::chrono::steady_clock;

std::string random_token() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string t = "orvem-env-";
  for (int i = 0; i < 4; ++i) {
    uint32_t v = rd();
    for (int k = 0; k < 8; ++k, v >>= 4) t += kHex[v & 15];
  }
  return t;
}

void signal_fd(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

int poll_ms(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60000));
}

// What the capture thread and the waiting caller share.
struct CaptureShared {
  explicit CaptureShared(std::string token) : output(std::move(token)) {}
  std::mutex mu;
  LoginEnvOutput output;
  UniqueFd pipe;
  UniqueFd done{::eventfd(0, EFD_CLOEXEC)};  // the thread has read to the end (or stopped)
  UniqueFd stop{::eventfd(0, EFD_CLOEXEC)};  // the caller takes what has arrived
};

// Reads the shell's output to its end into the shared output, unless told to stop first.
void read_env_capture_output(CaptureShared& s) {
  std::array<char, 65536> buf;
  for (;;) {
    pollfd p[2] = {{s.pipe.get(), POLLIN, 0}, {s.stop.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) break;
    const ssize_t n = proc::read_retry(s.pipe.get(), buf.data(), buf.size());
    if (n <= 0) break;  // a read error keeps what was read
    std::lock_guard g(s.mu);
    s.output.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  s.pipe.reset();
  signal_fd(s.done.get());
}

EnvMap capture_failed() {
  log::warn(kTarget, "lsp: login shell env capture failed, using process env");
  return {};
}

void end_shell(proc::Child& shell) {
  // Unreaped, the shell's pid still names its session's group, so this reaches nobody else.
  shell.kill_group(SIGKILL);
  shell.kill(SIGKILL);
  shell.wait();
}

}  // namespace

LoginEnvCapture default_login_env_capture() {
  LoginEnvCapture c;
  const char* sh = std::getenv("SHELL");
  c.shell = sh && text::is_valid_utf8(sh) ? sh : "/bin/sh";
  return c;
}

EnvMap capture_login_env(const LoginEnvCapture& how) {
  const std::string token = random_token();
  proc::SpawnOptions o;
  o.program = how.shell;
  o.args = {"-l", "-i", "-c", env_capture_command(token)};
  o.stdin_mode = proc::Stdio::Null;
  o.stdout_mode = proc::Stdio::Pipe;
  o.stderr_mode = proc::Stdio::Null;
  // An interactive shell with a terminal of its own could take the user's terminal; in a new session
  // it has none, and its whole session can be killed at the time-out.
  o.new_session = true;
  auto spawned = proc::spawn(std::move(o));
  if (!spawned) {
    log::debug(kTarget, "login shell " + how.shell + " could not start: " + spawned.error());
    return capture_failed();
  }
  proc::Child& shell = **spawned;

  auto shared = std::make_shared<CaptureShared>(token);
  shared->pipe = std::move(shell.stdout_fd());
  if (!shared->done || !shared->stop) {
    end_shell(shell);
    return capture_failed();
  }
  auto reader = NamedThread::spawn("orvem-lsp-env-capture", 256 * 1024, [shared] { read_env_capture_output(*shared); });
  if (!reader) {
    end_shell(shell);
    return capture_failed();
  }

  const auto deadline = Clock::now() + how.timeout;
  bool eof = false;
  std::optional<Clock::time_point> grace_end;  // set once the shell has exited
  for (;;) {
    const auto wake = grace_end ? *grace_end : deadline;
    if (Clock::now() >= wake) break;
    pollfd p[2] = {{shared->done.get(), POLLIN, 0}, {shell.pidfd(), POLLIN, 0}};
    const int rc = ::poll(p, grace_end ? 1 : 2, poll_ms(wake));
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    if (p[0].revents) {
      eof = true;
      break;
    }
    if (p[1].revents) grace_end = Clock::now() + how.exit_grace;
  }

  const bool timed_out = !eof && !grace_end;
  if (timed_out) {
    log::warn(kTarget, "lsp: login shell env capture timed out after " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(how.timeout).count()) +
                           "s");
    end_shell(shell);
  } else if (grace_end) {
    shell.wait();  // it has exited: this only reaps
  } else {
    // The output is complete; a shell that lingers after it is not waited for past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!shell.wait_for(std::max(left, std::chrono::milliseconds(0)))) end_shell(shell);
  }
  signal_fd(shared->stop.get());
  reader->join();
  if (timed_out) return capture_failed();

  EnvMap env;
  {
    std::lock_guard g(shared->mu);
    env = shared->output.variables();
  }
  if (env.empty()) return capture_failed();
  return env;
}

const EnvMap& LoginEnvCell::get() {
  std::call_once(once_, [this] { env_ = capture_login_env(how_()); });
  return env_;
}

const EnvMap& login_env() {
  // Never destroyed: detached threads may still read it while the process exits.
  static auto* cell = new LoginEnvCell(default_login_env_capture);
  return cell->get();
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  EnvMap merged;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view kv(*e);
    const size_t eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    merged.insert_or_assign(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  for (const auto& [k, v] : login_env()) merged.insert_or_assign(k, v);
  for (const auto& [k, v] : extra) merged.insert_or_assign(k, v);
  std::vector<std::string> out;
  out.reserve(merged.size());
  for (auto& [k, v] : merged) out.push_back(k + "=" + v);
  return out;
}

}  // namespace orvem::lsp
