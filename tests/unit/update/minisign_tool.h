// Runs Debian's minisign for the update tests, which make their own throwaway key pairs, and the
// small programs they install.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/process.h"

namespace orvem::update {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs Debian's minisign; fails the test when it does not succeed.
inline void minisign(std::vector<std::string> args) {
  proc::SpawnOptions opts;
  opts.program = "minisign";
  opts.args = std::move(args);
  proc::RunOptions limits;
  limits.timeout = std::chrono::seconds(30);
  auto out = proc::run(std::move(opts), limits);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->status.success()) << out->stderr_bytes;
}

// Runs a small test program and returns what it printed.
inline std::string run_program(const std::string& path) {
  proc::SpawnOptions opts;
  opts.program = path;
  proc::RunOptions limits;
  limits.timeout = std::chrono::seconds(30);
  auto out = proc::run(std::move(opts), limits);
  EXPECT_TRUE(out) << out.error();
  return out ? out->stdout_bytes : "";
}

}  // namespace orvem::update
