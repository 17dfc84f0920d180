// How long two main-thread commands hold the thread, the worst call counting most:
//  - pty_has_foreground_process's check, read from /proc, against running `pgrep -P` for it;
//  - the first history command over a large history (about 200,000 commands in the zsh, bash and fish
//    files, and the real PATH), when it loads the history itself and when the load was started at
//    start-up and the command answers at once.
//
//   bench_main_thread_stall [calls]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "modules/history/loader.h"
#include "modules/history/queries.h"
#include "modules/pty/child_processes.h"

using namespace orvem;
using Clock = std::chrono::steady_clock;

namespace {

void report(const char* name, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
  std::printf("%-44s median %10.1f us   p99 %10.1f us   max %10.1f us  (%zu calls)\n", name, at(0.5), at(0.99),
              us.back(), us.size());
}

template <typename F>
double time_us(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

bool pgrep_children(pid_t pid) {
  proc::SpawnOptions o;
  o.program = "pgrep";
  o.args = {"-P", std::to_string(pid)};
  proc::RunOptions r;
  r.stdout_cap = 0;
  r.stderr_cap = 0;
  r.timeout = std::chrono::seconds(5);
  auto out = proc::run(std::move(o), r);
  return out && out->status.success();
}

std::string make_home() {
  char tmpl[] = "/tmp/orvem-bench-history-XXXXXX";
  const std::string home = ::mkdtemp(tmpl);
  std::ofstream zsh(home + "/.zsh_history"), bash(home + "/.bash_history");
  std::filesystem::create_directories(home + "/.local/share/fish");
  std::ofstream fish(home + "/.local/share/fish/fish_history");
  for (int i = 0; i < 100000; ++i) {
    zsh << ": " << 1700000000 + i << ":0;git commit -m 'change number " << i << "' --author someone\n";
    bash << "#" << 1700000000 + i << "\nls -la /some/folder/" << i % 5000 << "\n";
    if (i % 2 == 0) fish << "- cmd: cargo build --package crate" << i << "\n  when: " << 1700000000 + i << "\n";
  }
  return home;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;

  // A shell with a child in the background, as a terminal with a job running.
  proc::SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "sleep 600 & wait"};
  o.new_process_group = true;
  auto shell = proc::spawn(o);
  if (!shell) return std::fprintf(stderr, "%s\n", shell.error().c_str()), 1;
  while (!pty::has_child_process((*shell)->pid())) std::this_thread::yield();
  std::vector<double> proc_us, pgrep_us;
  for (int i = 0; i < calls; ++i) {
    proc_us.push_back(time_us([&] { (void)pty::has_child_process((*shell)->pid()); }));
    pgrep_us.push_back(time_us([&] { (void)pgrep_children((*shell)->pid()); }));
  }
  (*shell)->kill_group(SIGKILL);
  (*shell)->wait();
  report("foreground process: /proc", proc_us);
  report("foreground process: pgrep -P", pgrep_us);

  const std::string home = make_home();
  history::HistoryEnvironment env;
  env.home = home;
  if (const char* path = std::getenv("PATH")) env.path = path;
  std::vector<double> sync_us, started_us;
  for (int i = 0; i < 5; ++i) {
    history::HistoryState on_first_use([env] { return env; });
    sync_us.push_back(time_us([&] {
      auto h = history::history_loader(on_first_use);
      (void)history::suggest_command(h.data, "git co");
    }));
    auto at_start = std::make_shared<history::HistoryState>([env] { return env; });
    history::start_history_load(at_start);
    started_us.push_back(time_us([&] {
      auto h = history::history_loader(*at_start);
      (void)history::suggest_command(h.data, "git co");
    }));
    history::wait_history_loaded(*at_start, std::chrono::minutes(1));
  }
  report("first history command: loads on first use", sync_us);
  report("first history command: load started at start", started_us);
  std::filesystem::remove_all(home);
  return 0;
}
