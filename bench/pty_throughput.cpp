// Throughput of `cat` of a 100 MB file through a terminal session to its onData sink, against a raw
// drain of the same file through a bare pseudo-terminal on the same machine.
//
//   bench_pty_throughput [MB] [runs]
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "platform/pty.h"
#include "pty_bench_support.h"

using namespace orvem;
using namespace orvem::bench;

namespace {

std::string make_file(const std::string& dir, size_t mb) {
  const std::string path = dir + "/corpus.txt";
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (int i = 0; i < 99; ++i) line.push_back(static_cast<char>('!' + (i * 7) % 90));
  line.push_back('\n');
  for (size_t written = 0; written < mb * 1000 * 1000; written += line.size()) out << line;
  return path;
}

// Seconds to drain `cat path` through a bare pseudo-terminal, and the bytes read.
std::pair<double, size_t> raw_drain(const std::string& path) {
  auto pair = platform::open_pty({24, 80, 0, 0});
  if (!pair) std::exit(1);
  proc::SpawnOptions o;
  o.program = "/bin/cat";
  o.args = {path};
  const auto t0 = Clock::now();
  auto child = platform::spawn_in_pty(*pair, o);
  if (!child) std::exit(1);
  std::vector<char> buf(65536);
  size_t total = 0;
  for (;;) {
    pollfd p{pair->master.get(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) continue;
    const ssize_t n = ::read(pair->master.get(), buf.data(), buf.size());
    if (n > 0) {
      total += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    } else {
      break;
    }
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  (*child)->wait();
  return {s, total};
}

// Seconds from typing `exec cat path` into a session's shell to its exit reaching the page, and the
// output bytes that reached the page meanwhile.
std::pair<double, size_t> session_drain(const std::string& path) {
  auto app = make_app();
  auto page = std::make_shared<CountingPage>();
  app->add_webview(page);
  Dispatch d{*app, page};
  const Json id = d.call("pty_open", Json{{"cols", 80},
                                          {"rows", 24},
                                          {"shell", "/usr/bin/bash"},
                                          {"onData", "__CHANNEL__:1"},
                                          {"onExit", "__CHANNEL__:2"}});
  page->wait([&] { return page->text_.find("\x1b]133;B") != std::string::npos; });
  size_t before;
  {
    std::lock_guard g(page->mu());
    page->keep_text_ = false;
    before = page->bytes_;
  }
  const auto t0 = Clock::now();
  d.call("pty_write", std::string("exec /bin/cat " + path + "\n"), {{"x-pty-id", std::to_string(id.at("id").get<uint32_t>())}});
  page->wait([&] { return page->exit_.has_value(); }, std::chrono::minutes(5));
  std::lock_guard g(page->mu());
  const double s = std::chrono::duration<double>(page->exit_at_ - t0).count();
  const size_t bytes = page->bytes_ - before;
  app->state<pty::PtyState>().detached.wait_idle(std::chrono::seconds(30));
  return {s, bytes};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::stoul(argv[1]) : 100;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
  const std::string home = make_temp_home();
  const std::string file = make_file(home, mb);

  std::vector<double> raw, session;
  size_t raw_bytes = 0, session_bytes = 0;
  bool any_lost = false;
  for (int i = 0; i < runs; ++i) {
    auto [rs, rb] = raw_drain(file);
    raw.push_back(rs);
    raw_bytes = rb;
    auto [ss, sb] = session_drain(file);
    session.push_back(ss);
    session_bytes = sb;
    // The session's output holds the echoed command and the shell's marks besides cat's bytes.
    any_lost = any_lost || sb < rb;
  }
  std::sort(raw.begin(), raw.end());
  std::sort(session.begin(), session.end());
  const double raw_med = raw[raw.size() / 2], ses_med = session[session.size() / 2];
  std::printf("file: %zu MB, runs: %d (median of each)\n", mb, runs);
  std::printf("raw pty drain : %7.3f s  %8.1f MB/s  (%zu bytes read)\n", raw_med, mb / raw_med, raw_bytes);
  std::printf("session onData: %7.3f s  %8.1f MB/s  (%zu bytes delivered)\n", ses_med, mb / ses_med, session_bytes);
  std::printf("ratio session/raw: %.3f%s\n", raw_med / ses_med, any_lost ? "  (OUTPUT WAS LOST)" : "");
  std::filesystem::remove_all(home);
  return 0;
}
