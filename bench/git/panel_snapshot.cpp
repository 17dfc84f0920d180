// The panel snapshot (repository lookup, status, stash count, parsing, JSON) on a large repository,
// against the bare status run it is built on, in the same run. Goal: at most 1.1 times the bare run
// plus 10 ms.
//
//   bench_git_panel_snapshot [files] [modified] [untracked] [runs]
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/heap_policy.h"
#include "core/process.h"
#include "modules/git/runner.h"
#include "modules/git/status.h"
#include "modules/workspace/registry.h"
#include "bench_support.h"

using namespace orvem;
using namespace orvem::bench;

namespace {

void must_run(const std::string& dir, std::vector<std::string> args) {
  (void)bench::must_run(dir, *git::git_program(), std::move(args));
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

// Files spread over folders of 100, the way source trees are.
std::string file_path(const std::string& repo, int i) {
  return repo + "/d" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt";
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own allocator settings (app/startup.cpp), so that the figures are its figures.
  orvem::keep_freed_memory_for_reuse();
  const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int modified = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int untracked = argc > 3 ? std::atoi(argv[3]) : 2000;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 15;
  if (!git::git_program()) {
    std::fprintf(stderr, "git not found\n");
    return 1;
  }

  std::string tmpl = std::filesystem::temp_directory_path().string() + "/orvem-git-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string repo = tmpl;
  std::printf("building a repository of %d files in %s\n", files, repo.c_str());
  must_run(repo, {"init", "-q"});
  for (int i = 0; i < files; ++i) {
    if (i % 100 == 0) ::mkdir((repo + "/d" + std::to_string(i / 100)).c_str(), 0755);
    write_file(file_path(repo, i), "line of file " + std::to_string(i) + "\n");
  }
  must_run(repo, {"add", "-A"});
  // No automatic packing in the background while the benchmark runs (the commit is large).
  must_run(repo, {"config", "gc.auto", "0"});
  must_run(repo, {"-c", "user.name=bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m", "init"});
  for (int i = 0; i < modified; ++i) write_file(file_path(repo, i * (files / std::max(modified, 1))), "changed\n");
  ::mkdir((repo + "/new").c_str(), 0755);
  for (int i = 0; i < untracked; ++i) write_file(repo + "/new/untracked" + std::to_string(i) + ".txt", "new\n");

  workspace::WorkspaceRegistry reg;
  reg.insert_root(repo);
  bench::trust_repository(repo);
  const auto ws = workspace::WorkspaceEnv::local();
  // Warm the file-system caches, git's index and the availability answer.
  for (int i = 0; i < 2; ++i) {
    (void)git::load_panel_snapshot(reg, repo, ws);
    (void)git::run_git(repo, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all", "--show-stash"});
  }

  std::vector<double> raw, snap;
  size_t entries = 0;
  for (int r = 0; r < runs; ++r) {
    // Interleaved, so drift in the machine's load touches both alike.
    proc::SpawnOptions o;
    o.program = *git::git_program();
    o.args = {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all", "--show-stash"};
    o.cwd = repo;
    o.env = git::git_environment(environ);
    auto t0 = Clock::now();
    auto out = proc::run(o, {});
    raw.push_back(ms_since(t0));
    if (!out || !out->status.success()) return 1;

    t0 = Clock::now();
    auto s = git::load_panel_snapshot(reg, repo, ws);
    const std::string json = s ? s->to_json_text() : std::string();
    snap.push_back(ms_since(t0));
    if (!s || !s->status) {
      std::fprintf(stderr, "snapshot failed: %s\n", s ? "no repository" : s.error().message().c_str());
      return 1;
    }
    entries = s->status->parsed.changed_files.size();
  }

  const double raw_ms = median_ms(raw), snap_ms = median_ms(snap);
  const double goal = raw_ms * 1.1 + 10.0;
  std::printf("files %d, modified %d, untracked %d, entries %zu, runs %d\n", files, modified, untracked, entries, runs);
  std::printf("raw git status      median %.1f ms\n", raw_ms);
  std::printf("git_panel_snapshot  median %.1f ms (%.2fx)\n", snap_ms, snap_ms / raw_ms);
  std::printf("goal                <= %.1f ms: %s\n", goal, snap_ms <= goal ? "met" : "MISSED");
  std::error_code ec;
  std::filesystem::remove_all(repo, ec);
  return 0;
}
