// The claude commands driven the way the page drives them, against a stand-in `claude` program
// (tests/support/fake_claude.mjs): the real agent cannot sign in on a machine without a network. The
// stand-in is found the way the real tool is, on the login search path: HOME is one fresh folder for
// the whole test program, its login shell /bin/sh, whose .profile puts $HOME/bin first on PATH.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/app.h"
#include "modules/claude/state.h"
#include "support/fake_webview.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace orvem::claude::testing {

using namespace std::chrono_literals;

// The one HOME of this test program (the login environment is captured once per process).
class ClaudeHome : public ::testing::Environment {
 public:
  static ClaudeHome& get() {
    static ClaudeHome* home = new ClaudeHome;
    return *home;
  }
  void SetUp() override {}
  const std::string& path() const { return dir_->path(); }
  std::string fake_dir() const { return path() + "/fake-claude"; }

 private:
  ClaudeHome() {
    dir_ = std::make_unique<orvem::testing::TempDir>();
    ::setenv("HOME", dir_->path().c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("ENV");
    dir_->write(".profile", "PATH=\"$HOME/bin:$PATH\"; export PATH\n");
    dir_->mkdir("bin");
    dir_->mkdir("fake-claude");
  }
  std::unique_ptr<orvem::testing::TempDir> dir_;
};

inline std::string fake_claude_script() { return orvem::testing::tests_source_dir() + "/support/fake_claude.mjs"; }

inline std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Running and not a zombie.
inline bool process_alive(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

template <typename F>
bool eventually(F pred, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class ClaudeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = &ClaudeHome::get();
    install();
    ::unlink((home_->fake_dir() + "/calls.jsonl").c_str());
    scenario(Json::object());
    app_ = std::make_unique<host::App>();
    app_->states().manage(std::make_shared<ClaudeState>());
    caller_ = std::make_unique<orvem::testing::Caller>(*app_);
    app_->add_webview(caller_->webview_ptr());
  }

  void TearDown() override {
    caller_.reset();
    app_.reset();
  }

  const std::string& home() const { return home_->path(); }
  ClaudeState& state() { return app_->state<ClaudeState>(); }
  orvem::testing::Caller& caller() { return *caller_; }
  orvem::testing::FakeWebView& page() { return caller_->webview(); }

  void install() {
    const std::string link = home() + "/bin/claude";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(fake_claude_script().c_str(), link.c_str()), 0);
  }
  void uninstall() { ::unlink((home() + "/bin/claude").c_str()); }

  void scenario(const Json& s) {
    std::ofstream(home_->fake_dir() + "/scenario.json", std::ios::trunc) << s.dump();
  }

  // Every recorded run, in order.
  std::vector<Json> calls() {
    std::vector<Json> out;
    std::istringstream in(read_text(home_->fake_dir() + "/calls.jsonl"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(Json::parse(line));
    }
    return out;
  }
  std::vector<std::string> last_args() {
    auto c = calls();
    if (c.empty()) return {};
    return c.back()["args"].get<std::vector<std::string>>();
  }

  orvem::testing::Reply call(const std::string& name, Json args = Json::object(),
                             std::chrono::milliseconds timeout = 30s) {
    return caller_->call(name, std::move(args), timeout);
  }

  std::vector<Json> events(uint32_t channel) {
    std::vector<Json> out;
    for (auto& m : page().sent_on(channel)) {
      if (auto* j = std::get_if<Json>(&m.message)) out.push_back(*j);
      else if (auto* s = std::get_if<std::string>(&m.message)) out.push_back(Json::parse(*s));
    }
    return out;
  }

  static std::string ch(uint32_t id) { return orvem::testing::Caller::channel_arg(id); }

 private:
  ClaudeHome* home_ = nullptr;
  std::unique_ptr<host::App> app_;
  std::unique_ptr<orvem::testing::Caller> caller_;
};

}  // namespace orvem::claude::testing
