// An application with the states the file commands use, a temporary folder to work in, and helpers
// to call commands as the page does.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/app.h"
#include "modules/fs/state.h"
#include "modules/fs/watch.h"
#include "modules/workspace/registry.h"
#include "support/fake_webview.h"
#include "support/temp_dir.h"

namespace orvem::fs {

// Each test builds a fresh App with the watch state and the workspace registry, and the temporary
// folder is registered as a root.
class FsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app.states().manage(watch_state);
    app.states().manage(registry);
    registry->insert_root(dir.path());
    app.add_webview(caller.webview_ptr());
  }
  // Watchers are stopped here, before the members are destroyed.
  void TearDown() override { stop_watching(*watch_state); }

  testing::Reply call(const std::string& name, Json args) { return caller.call(name, std::move(args)); }
  Json ok(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    // done means a reply arrived; ok() expects success and error() expects failure, and each
    // returns the reply value.
    EXPECT_TRUE(r.done && r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  std::string error(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.done && !r.ok) << name << " succeeded: " << r.value.dump();
    // A string error is returned as is, and any other value as its JSON text.
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }

  static std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // lstat reports on a link itself; if the call fails, st stays zeroed and the result is 0.
  static mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  // Unlike sfs::exists, this is true for a dangling link.
  static bool lexists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  testing::TempDir dir;
  std::shared_ptr<FsWatchState> watch_state = std::make_shared<FsWatchState>();
  std::shared_ptr<workspace::WorkspaceRegistry> registry = std::make_shared<workspace::WorkspaceRegistry>();
  // dir is declared first, so it is destroyed after app and caller.
  host::App app{host::Runtime::Options{.task_workers = 2}};
  testing::Caller caller{app};
};

}  // namespace orvem::fs
