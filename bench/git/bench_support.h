// What the git benchmarks share: running the set-up's programs, timing, and trusting the benchmark's
// repository as a user trusts their own.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/process.h"
#include "modules/git/runner.h"
#include "modules/workspace/trust.h"

extern char** environ;

namespace orvem::bench {

using Clock = std::chrono::steady_clock;

// Runs `program` in `dir` with the environment the program gives git; a failure ends the benchmark.
inline proc::RunOutput must_run(const std::string& dir, const std::string& program, std::vector<std::string> args) {
  proc::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.cwd = dir;
  o.env = git::git_environment(environ);
  auto r = proc::run(o, {});
  if (!r || !r->status.success()) {
    std::fprintf(stderr, "%s %s failed: %s\n", program.c_str(), o.args.front().c_str(),
                 r ? r->stderr_bytes.c_str() : r.error().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The user's own repository: trusted, so git runs as it does for them.
inline void trust_repository(const std::string& repo) {
  auto trusted = std::make_shared<workspace::TrustedFolders>();
  (void)trusted->grant(repo);
  git::set_trusted_folders(trusted);
}

}  // namespace orvem::bench
