// An application with the shell state and a workspace registry whose only root is a temporary
// directory, called the way the page calls it. The shells are Debian's real /bin/sh (dash).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "host/app.h"
#include "modules/shell/background.h"
#include "modules/shell/state.h"
#include "modules/workspace/registry.h"
#include "support/fake_webview.h"
#include "support/temp_dir.h"

namespace orvem::shell {

class ShellFixture : public ::testing::Test {
 protected:
  ShellFixture() {
    app.states().manage(state);
    registry->insert_root(root.path());
    app.states().manage(registry);
  }

  // Jobs must have ended, output drained, before the test ends: their threads must not outlive it.
  ~ShellFixture() override {
    std::vector<std::shared_ptr<BackgroundJob>> jobs;
    {
      std::shared_lock g(state->jobs_mu);
      for (auto& [h, j] : state->jobs) jobs.push_back(j);
    }
    for (auto& j : jobs) {
      j->kill();
      EXPECT_TRUE(drained(*j, std::chrono::seconds(10))) << j->command;
    }
  }

  testing::Reply call(const std::string& name, Json args) { return caller.call(name, std::move(args)); }

  // The reply value of a call that must succeed.
  Json ok(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.done) << name << " did not reply";
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  // The error text of a call that must fail.
  std::string error(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.done) << name << " did not reply";
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }

  std::shared_ptr<BackgroundJob> job(uint32_t handle) {
    std::shared_lock g(state->jobs_mu);
    auto it = state->jobs.find(handle);
    return it == state->jobs.end() ? nullptr : it->second;
  }

  // The shell has been reaped and both streams read to their end.
  static bool drained(const BackgroundJob& j, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!(j.exited.load() && j.open_streams.load() == 0)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool drained(uint32_t handle) { return drained(*job(handle), std::chrono::seconds(20)); }

  testing::TempDir root;
  testing::TempDir outside;
  std::shared_ptr<ShellState> state = std::make_shared<ShellState>();
  std::shared_ptr<workspace::WorkspaceRegistry> registry = std::make_shared<workspace::WorkspaceRegistry>();
  host::App app{host::Runtime::Options{.task_workers = 2}};
  testing::Caller caller{app};
};

}  // namespace orvem::shell
