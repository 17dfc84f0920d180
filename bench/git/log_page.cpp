// History pages on a long generated history (git fast-import, with a side branch merged every few
// hundred commits, its commits dated between the main line's): git_log's page after a cursor at
// several depths, against `git log` of the same page (HEAD's walk, `--skip` to the cursor) and, for
// reference, against `git log` of the cursor's own history (what a page would cost without the walk,
// though it loses merged commits). Each of our pages is checked against git's. Goal: a deep page within
// twice `git log` of the same page.
//
//   bench_git_log_page [commits] [runs]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/heap_policy.h"
#include "core/process.h"
#include "modules/git/history.h"
#include "modules/git/runner.h"
#include "modules/workspace/registry.h"
#include "bench_support.h"

using namespace orvem;
using namespace orvem::bench;

namespace {

constexpr int kPage = 30;

// Main-line commits a minute apart, each changing one of 1,024 files in 32 folders; every 400 commits
// a side branch of three commits, dated between the next main-line commits, merged back.
void write_history(const std::string& path, int total) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  const long base = 1600000000;
  int mark = 0, count = 0, main_tip = 0, main_i = 0;
  auto commit = [&](const char* branch, long when, int from, int merge, int file, const std::string& msg) {
    ++mark;
    ++count;
    f << "commit refs/heads/" << branch << "\nmark :" << mark << "\ncommitter Bench <bench@example.com> " << when
      << " +0000\ndata " << msg.size() << "\n" << msg << "\n";
    if (from) f << "from :" << from << "\n";
    if (merge) f << "merge :" << merge << "\n";
    const std::string content = "line " + std::to_string(count) + "\n";
    f << "M 644 inline d" << (file / 32) % 32 << "/f" << file % 32 << ".txt\ndata " << content.size() << "\n"
      << content << "\n";
    return mark;
  };
  while (count < total) {
    ++main_i;
    main_tip = commit("main", base + 60L * main_i, 0, 0, main_i % 1024, "main " + std::to_string(main_i));
    if (main_i % 400 == 0 && count + 8 < total) {
      const int fork = main_tip;
      int side = 0;
      for (int s = 0; s < 3; ++s) {
        side = commit("side", base + 60L * main_i + 15 + 60L * s, s == 0 ? fork : 0, 0, (main_i + 500 + s) % 1024,
                      "side " + std::to_string(main_i) + "." + std::to_string(s));
      }
      for (int m = 0; m < 3; ++m) {
        ++main_i;
        main_tip = commit("main", base + 60L * main_i, 0, 0, main_i % 1024, "main " + std::to_string(main_i));
      }
      ++main_i;
      main_tip = commit("main", base + 60L * main_i, 0, side, main_i % 1024, "merge side " + std::to_string(fork));
    }
  }
}

std::vector<std::string> shas_of_log(const std::string& out) {
  std::vector<std::string> shas;
  for (const auto& e : git::parse_log(out)) shas.push_back(e.sha);
  return shas;
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own allocator settings (app/startup.cpp), so that the figures are its figures.
  orvem::keep_freed_memory_for_reuse();
  const int commits = argc > 1 ? std::atoi(argv[1]) : 300000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const auto git_bin = git::git_program();
  if (!git_bin) {
    std::fprintf(stderr, "git not found\n");
    return 1;
  }

  std::string tmpl = std::filesystem::temp_directory_path().string() + "/orvem-log-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string repo = tmpl;
  auto t0 = Clock::now();
  must_run(repo, *git_bin, {"init", "-q", "-b", "main"});
  write_history(repo + "/history.fi", commits);
  // glibc trimming its heap after every commit makes fast-import crawl on some machines.
  must_run(repo, "/bin/sh",
           {"-c", "GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456 git fast-import --quiet < history.fi && "
                  "rm history.fi"});
  const std::string listing = must_run(repo, *git_bin, {"log", "--format=%H %s", "HEAD"}).stdout_bytes;
  std::vector<std::string> walk, subjects;
  for (size_t at = 0, nl; (nl = listing.find('\n', at)) != std::string::npos; at = nl + 1) {
    walk.push_back(listing.substr(at, 40));
    subjects.push_back(listing.substr(at + 41, nl - at - 41));
  }
  // A deep page whose commits include a merged side branch's, which the cursor's own history lacks.
  size_t across = walk.size() - 3000;
  while (across < walk.size() && subjects[across].rfind("side", 0) != 0) ++across;
  across -= 1;  // the cursor two above the side commit
  std::printf("history of %zu commits built in %.1f s in %s\n", walk.size(), ms_since(t0) / 1000, repo.c_str());

  workspace::WorkspaceRegistry reg;
  reg.insert_root(repo);
  bench::trust_repository(repo);
  const auto ws = workspace::WorkspaceEnv::local();
  const std::string format = "--format=" + std::string(git::kLogFormat);
  std::printf("%-8s %-14s %-16s %-8s %-18s %s\n", "depth", "git_log ms", "same page ms", "ratio", "own history ms",
              "page");

  for (size_t depth : {size_t(30), size_t(1000), size_t(50000), size_t(150000), across, walk.size() - 200}) {
    if (depth >= walk.size()) continue;
    const std::string cursor = walk[depth - 1];
    std::vector<double> ours, same, own;
    bool matches = true;
    for (int r = 0; r < runs + 1; ++r) {
      // Interleaved, so drift in the machine's load touches all three alike; the first round warms up.
      auto t = Clock::now();
      auto page = git::read_log(reg, repo, kPage, cursor, ws);
      const double a = ms_since(t);
      t = Clock::now();
      const auto same_out = must_run(repo, *git_bin,
                                     {"log", "--no-color", "--shortstat", "--max-count=" + std::to_string(kPage),
                                      format, "--skip=" + std::to_string(depth), "HEAD"});
      const double b = ms_since(t);
      t = Clock::now();
      must_run(repo, *git_bin,
               {"log", "--no-color", "--shortstat", "--max-count=" + std::to_string(kPage), format, cursor + "^"});
      const double c = ms_since(t);
      if (!page) {
        std::fprintf(stderr, "git_log failed: %s\n", page.error().message().c_str());
        return 1;
      }
      std::vector<std::string> got;
      for (const auto& e : *page) got.push_back(e.sha);
      matches = matches && got == shas_of_log(same_out.stdout_bytes) && page->size() == size_t(kPage);
      if (r == 0) continue;
      ours.push_back(a);
      same.push_back(b);
      own.push_back(c);
    }
    const double o = median_ms(ours), s = median_ms(same);
    std::printf("%-8zu %-14.1f %-16.1f %-8.2f %-18.1f %s\n", depth, o, s, o / s, median_ms(own),
                matches ? "same as git's" : "DIFFERS from git's");
  }
  std::printf("goal: the deepest page within 2x of `git log` of the same page\n");
  std::error_code ec;
  std::filesystem::remove_all(repo, ec);
  return 0;
}
