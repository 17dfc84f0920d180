// Keystroke echo latency: one key written with pty_write until its echo reaches the onData sink,
// against the floor of a minimal forkpty loop that writes the key and reads the echo itself. Both run
// bash at its readline prompt.
//
//   bench_pty_echo_latency [keys]
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "pty_bench_support.h"

using namespace orvem;
using namespace orvem::bench;

namespace {

constexpr int kLineLength = 40;  // keys before the line is cleared with Ctrl-U (not timed)

// Sorts the samples, then reads each quantile at index floor(q * n), clamped to the last index.
// For 1000 keys, the median is at index 500 and p99 at index 990.
void report(const char* name, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
  std::printf("%-22s median %8.1f us   p99 %8.1f us   max %8.1f us  (%zu keys)\n", name, at(0.5), at(0.99), us.back(),
              us.size());
}

// Reads whatever arrives for `quiet` of silence.
std::string drain(int fd, std::chrono::milliseconds quiet) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

std::vector<double> floor_forkpty(int keys) {
  int fd = -1;
  const pid_t pid = ::forkpty(&fd, nullptr, nullptr, nullptr);
  // In the child, _exit(127) ends the process if execl fails, so the forked copy never returns
  // into the benchmark.
  if (pid == 0) {
    ::setenv("PS1", "$ ", 1);
    ::setenv("TERM", "xterm-256color", 1);
    ::execl("/usr/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Swallows bash's startup output and first prompt so none of it is counted as the first key's
  // echo.
  drain(fd, std::chrono::milliseconds(300));
  std::vector<double> us;
  char buf[4096];
  for (int i = 0; i < keys; ++i) {
    // Every 40th key, before it is timed, sends Ctrl-U (0x15) so readline erases the typed line.
    // The erase output is then drained.
    if (i % kLineLength == 0) {
      (void)::write(fd, "\x15", 1);
      drain(fd, std::chrono::milliseconds(20));
    }
    const auto t0 = Clock::now();
    (void)::write(fd, "a", 1);
    bool seen = false;
    // Reads until a chunk holds an 'a'. After Ctrl-U the prompt is "$ ", so an 'a' can only be the
    // echo. On EOF or a read error the loop breaks and the elapsed time is still recorded.
    while (!seen) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, -1);
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      seen = std::find(buf, buf + n, 'a') != buf + n;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(fd);
  return us;
}

std::vector<double> session_keys(int keys) {
  auto app = make_app();
  auto page = std::make_shared<CountingPage>();
  app->add_webview(page);
  Dispatch d{*app, page};
  const Json id = d.call("pty_open", Json{{"cols", 200},
                                          {"rows", 24},
                                          {"shell", "/usr/bin/bash"},
                                          {"onData", "__CHANNEL__:1"},
                                          {"onExit", "__CHANNEL__:2"}});
  // Every pty_write is routed to the opened session by this header, which carries the id that
  // pty_open returned.
  const std::map<std::string, std::string> hdr{{"x-pty-id", std::to_string(id.at("id").get<uint32_t>())}};
  // Waits for the OSC 133;B prompt mark in the output, then sleeps 200 ms to let readline settle
  // before timing starts.
  page->wait([&] { return page->text_.find("\x1b]133;B") != std::string::npos; });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<double> us;
  for (int i = 0; i < keys; ++i) {
    if (i % kLineLength == 0) {
      d.call("pty_write", std::string("\x15"), hdr);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The text length is taken under the page's lock before the write. The search then starts from
    // that offset and matches only the new echo, not the 'a's of earlier keys.
    size_t seen_before;
    {
      std::lock_guard g(page->mu());
      seen_before = page->text_.size();
    }
    const auto t0 = Clock::now();
    d.call("pty_write", std::string("a"), hdr);
    // The wait's result is not checked. If 60 s pass without an echo, that span is recorded as the
    // key's latency.
    page->wait([&] { return page->text_.find('a', seen_before) != std::string::npos; });
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  d.call("pty_close_all", Json::object());
  // Waits up to 30 s on the state's detached member before the app is destroyed at return.
  app->state<pty::PtyState>().detached.wait_idle(std::chrono::seconds(30));
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::stoi(argv[1]) : 1000;
  // The temporary HOME is set before both runs, so neither bash loads the user's startup files. It
  // is removed once both reports are printed.
  const std::string home = make_temp_home();
  report("forkpty floor", floor_forkpty(keys));
  report("pty_write -> onData", session_keys(keys));
  std::filesystem::remove_all(home);
  return 0;
}
