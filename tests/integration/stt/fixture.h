// Calls the speech commands as the page does, with the application's data in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "host/app.h"
#include "modules/stt/state.h"
#include "support/fake_webview.h"
#include "support/temp_dir.h"

namespace orvem::stt::testing {

// Each test gets an App with the stt state, a fake webview that records events and a Caller that
// sends commands as the page would; ok() and error() expect success or failure, record a test
// failure otherwise, and still return the reply.
class SttFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (data.path()).c_str(), 1);
    app.set_identifier("dev.orvem.test");
    app.states().manage(std::make_shared<SttState>());
    app.add_webview(caller.webview_ptr());
  }

  orvem::testing::Reply call(const std::string& name, Json args = Json::object()) {
    return caller.call(name, std::move(args));
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.done) << name << " did not reply";
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  std::string error(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.done) << name << " did not reply";
    // The dump is cut at 300 characters to keep a large unexpected reply readable.
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump().substr(0, 300);
    // Non-string error values come back as their JSON text.
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }

  std::string models_dir() const { return data.path() + "/dev.orvem.test/models/stt"; }
  std::string model_file(const std::string& name) const { return models_dir() + "/ggml-" + name + ".bin"; }
  static bool exists(const std::string& p) {
    // lstat counts a symlink as existing even when its target is missing.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
  }

  SttState& state() { return app.state<SttState>(); }

  // Declared before app and caller, so the folder exists for SetUp and is removed only after both
  // are destroyed.
  orvem::testing::TempDir data;
  host::App app{host::Runtime::Options{.task_workers = 2}};
  orvem::testing::Caller caller{app};
};

}  // namespace orvem::stt::testing
