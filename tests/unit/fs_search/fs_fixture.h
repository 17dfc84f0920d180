// Trees on disk for the search tests, and the tools users trust (git, rg, fdfind, fzf) run over them
// with a private home, so the user's own configuration never leaks in.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/process.h"
#include "modules/fs/ignore.h"
#include "support/temp_dir.h"

namespace orvem::fs::fixture {

// Runs a program with HOME and XDG_CONFIG_HOME pointing into `home` and nothing else of ours.
inline std::string run_tool(const std::vector<std::string>& argv, const std::string& cwd, const std::string& home,
                            const std::string& input = {}, bool* ok = nullptr) {
  proc::SpawnOptions o;
  o.program = argv.front();
  o.args.assign(argv.begin() + 1, argv.end());
  o.env = std::vector<std::string>{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "PATH=/usr/bin:/bin",
                                   "LANG=C.UTF-8", "GIT_CONFIG_NOSYSTEM=1", "GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@t",
                                   "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@t"};
  o.cwd = cwd;
  proc::RunOptions ro;
  ro.stdin_data = input;
  ro.timeout = std::chrono::seconds(60);
  auto r = proc::run(std::move(o), ro);
  EXPECT_TRUE(r) << argv.front() << ": " << (r ? "" : r.error());
  if (!r) return {};
  if (ok) *ok = !r->timed_out;
  return r->stdout_bytes;
}

inline IgnoreEnvironment env_for(const std::string& home) { return {home, home + "/.config"}; }

inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find(sep, pos);
    if (end == std::string::npos) end = s.size();
    if (end > pos) out.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

inline std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

inline void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

inline void git_init(const std::string& dir, const std::string& home) {
  std::filesystem::create_directories(dir);
  run_tool({"/usr/bin/git", "init", "-q", dir}, dir, home);
}

}  // namespace orvem::fs::fixture
