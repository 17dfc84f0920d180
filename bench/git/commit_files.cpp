// git_commit_files on a commit that adds many files (generated with git fast-import), against the
// two bare `git diff-tree` listings it is made of, run one after the other.
//
//   bench_git_commit_files [files] [runs]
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

int main(int argc, char** argv) {
  // The program's own allocator settings (app/startup.cpp), so that the figures are its figures.
  orvem::keep_freed_memory_for_reuse();
  const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const auto git_bin = git::git_program();
  if (!git_bin) {
    std::fprintf(stderr, "git not found\n");
    return 1;
  }
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/orvem-files-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string repo = tmpl;
  must_run(repo, *git_bin, {"init", "-q", "-b", "main"});
  {
    // A first commit with one file, then one that adds the rest in folders of 100.
    std::ofstream f(repo + "/history.fi", std::ios::binary | std::ios::trunc);
    f << "commit refs/heads/main\ncommitter Bench <bench@example.com> 1600000000 +0000\ndata 5\nfirst\n"
         "M 644 inline README\ndata 7\nreadme\n\n";
    f << "commit refs/heads/main\ncommitter Bench <bench@example.com> 1600000060 +0000\ndata 4\nmany\n";
    for (int i = 0; i < files; ++i) {
      const std::string content = "line of file " + std::to_string(i) + "\n";
      f << "M 644 inline src/d" << i / 100 << "/file" << i << ".txt\ndata " << content.size() << "\n"
        << content << "\n";
    }
  }
  // glibc trimming its heap after every commit makes fast-import crawl on some machines.
  must_run(repo, "/bin/sh",
           {"-c", "GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456 git fast-import --quiet < history.fi && "
                  "rm history.fi"});
  std::string sha = must_run(repo, *git_bin, {"rev-parse", "main"}).stdout_bytes.substr(0, 40);

  workspace::WorkspaceRegistry reg;
  reg.insert_root(repo);
  bench::trust_repository(repo);
  const auto ws = workspace::WorkspaceEnv::local();
  std::vector<double> ours, bare;
  size_t listed = 0, counted = 0;
  for (int r = 0; r < runs + 1; ++r) {
    auto t = Clock::now();
    auto got = git::list_commit_files(reg, repo, sha, ws);
    const double a = ms_since(t);
    if (!got) {
      std::fprintf(stderr, "git_commit_files failed: %s\n", got.error().message().c_str());
      return 1;
    }
    listed = got->size();
    counted = static_cast<size_t>(std::count_if(got->begin(), got->end(), [](const auto& f) { return f.added == 1; }));
    t = Clock::now();
    for (const char* kind : {"--name-status", "--numstat"}) {
      must_run(repo, *git_bin, {"diff-tree", "--no-commit-id", "-r", "-z", "-M", kind, sha});
    }
    const double b = ms_since(t);
    if (r == 0) continue;  // warm-up
    ours.push_back(a);
    bare.push_back(b);
  }
  std::printf("commit adding %d files: %zu listed, %zu with their line count\n", files, listed, counted);
  std::printf("bare diff-tree listings (both)  median %.1f ms\n", median_ms(bare));
  std::printf("git_commit_files               median %.1f ms (%.2fx)\n", median_ms(ours),
              median_ms(ours) / median_ms(bare));
  std::error_code ec;
  std::filesystem::remove_all(repo, ec);
  return 0;
}
