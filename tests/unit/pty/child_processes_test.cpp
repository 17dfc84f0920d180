// Whether a shell has child processes, read from /proc: against real processes, and against a small
// /proc tree for kernels without per-thread children lists.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "core/process.h"
#include "modules/pty/child_processes.h"
#include "support/temp_dir.h"

namespace orvem::pty {
namespace {

std::unique_ptr<proc::Child> start_sh(const std::string& script) {
  proc::SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.new_process_group = true;
  auto c = proc::spawn(o);
  EXPECT_TRUE(c) << c.error();
  return c ? std::move(*c) : nullptr;
}

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(ChildProcesses, SeesABackgroundChildOfARealShell) {
  auto lone = start_sh("exec sleep 30");
  auto parent = start_sh("sleep 30 & wait");
  ASSERT_TRUE(lone && parent);
  EXPECT_TRUE(eventually([&] { return has_child_process(parent->pid()); }));
  EXPECT_FALSE(has_child_process(lone->pid()));
  parent->kill_group(SIGKILL);
  lone->kill(SIGKILL);
  parent->wait();
  lone->wait();
  EXPECT_FALSE(has_child_process(lone->pid()));  // reaped: gone
  EXPECT_FALSE(has_child_process(0));
  EXPECT_FALSE(has_child_process(-1));
}

TEST(ChildProcesses, ReadsATreeWithAndWithoutChildrenLists) {
  testing::TempDir root;
  // Children lists: any thread's list counts.
  root.write("400/task/400/children", "");
  root.write("400/task/401/children", "512 ");
  root.write("410/task/410/children", "");
  // No lists: the parent field of each process's stat, after a name that holds ") " itself.
  root.mkdir("100/task/100");
  root.write("200/stat", "200 (odd) S 7 (name) S 100 200 200 0 -1 4194560 0 0\n");
  root.write("201/stat", "201 (x) S 1 201 201 0 -1 4194560 0 0\n");
  root.mkdir("300/task/300");
  root.write("300/stat", "300 (y) S 100 300 300 0 -1 4194560 0 0\n");
  root.mkdir("not-a-pid");

  struct Case {
    pid_t pid;
    bool has_child;
  };
  const Case cases[] = {{400, true}, {410, false}, {100, true}, {300, false}, {201, false}, {999, false}};
  for (const Case& c : cases) EXPECT_EQ(has_child_process(c.pid, root.path()), c.has_child) << c.pid;
}

}  // namespace
}  // namespace orvem::pty
