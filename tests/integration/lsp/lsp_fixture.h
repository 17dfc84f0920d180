// Language servers driven the way the page drives them: commands through the dispatcher, messages and
// exit records read from the recorded channel messages. Servers are real programs (clangd, cat, sh
// scripts, node); HOME is a fresh folder and the login shell is /bin/sh, so nothing depends on this
// machine's own start-up files.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/app.h"
#include "modules/lsp/state.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/trust.h"
#include "support/fake_webview.h"
#include "support/temp_dir.h"

namespace orvem::lsp::testing {

using namespace std::chrono_literals;

// Handles for one spawned server. id stays 0 unless lsp_spawn answers ok. messages and exit are
// the page channel numbers that spawn_args opens.
struct Server {
  uint32_t id = 0;
  uint32_t messages = 0;  // onMessage channel
  uint32_t exit = 0;      // onExit channel
};

// Live (not zombie) processes whose process group is `pgid`.
inline std::vector<pid_t> group_members(pid_t pgid) {
  // The result is filled by scanning every /proc entry and reading its stat file. When /proc
  // cannot be opened, the result is empty rather than an error.
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    // atoi gives 0 for names that are not numbers, such as "self", so the check below skips them.
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    // A process that is gone by the time its stat file is opened gives an empty string, and the
    // missing ')' check then skips it.
    std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold spaces or ')', so the fields are
    // read after the last ')'. For "123 (sh) S 1 123 ...", close + 2 skips ") " and gives state
    // 'S', ppid 1, pgrp 123.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    // Zombies have exited but are not yet reaped, so they do not count as members of the group.
    if (pgrp == pgid && state != 'Z') out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

inline bool process_alive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  // Unreadable or missing stat files give an empty string and so false. The size check keeps the
  // index after ") " inside the string.
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// Polls `pred` until it holds or `timeout` passes.
template <typename F>
bool eventually(F pred, std::chrono::milliseconds timeout = 10s) {
  // The predicate is tested before the clock, so one that already holds returns at once without
  // sleeping. Otherwise it is polled every 10ms.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class LspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME, the project folder, the app states and the page must all exist before the Caller is
    // built from them, so the order here matters.
    home_ = std::make_unique<orvem::testing::TempDir>();
    ::setenv("HOME", home_->path().c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    project_ = home_->mkdir("project");
    app_ = std::make_unique<host::App>();
    app_->states().manage(std::make_shared<LspState>());
    auto reg = std::make_shared<workspace::WorkspaceRegistry>();
    // The registry root is the tests' home, and the project folder lies inside it.
    reg->insert_root(home_->path());
    app_->states().manage(std::move(reg));
    // Servers start only in trusted folders; the tests' own home is one.
    auto trusted = std::make_shared<workspace::TrustedFolders>();
    EXPECT_TRUE(trusted->grant(home_->path()));
    app_->states().manage(trusted);
    // A handle is kept so tests can grant or revoke folders through trusted().
    trusted_ = trusted;
    // make_page is virtual and is called here, so a subclass's override decides what page the
    // Caller drives.
    caller_ = std::make_unique<orvem::testing::Caller>(*app_, make_page());
    // The page is added to the app so that channel sends from commands reach it.
    app_->add_webview(caller_->webview_ptr());
  }

  void TearDown() override {
    // drain hands back every session, and each one that is not null is killed before waiting for
    // the session threads to finish.
    for (auto& s : state().drain()) {
      if (s) s->kill();
    }
    EXPECT_TRUE(state().wait_threads_idle(30s)) << state().threads_running() << " session threads still running";
    // caller_ goes before app_, the App it was built from.
    caller_.reset();
    app_.reset();
  }

  virtual std::shared_ptr<orvem::testing::FakeWebView> make_page() {
    return std::make_shared<orvem::testing::FakeWebView>();
  }

  LspState& state() { return app_->state<LspState>(); }
  host::App& app() { return *app_; }
  orvem::testing::FakeWebView& page() { return caller_->webview(); }
  orvem::testing::Caller& caller() { return *caller_; }
  const std::string& project() const { return project_; }
  orvem::testing::TempDir& home() { return *home_; }
  workspace::TrustedFolders& trusted() { return *trusted_; }

  Json spawn_args(const std::string& command, std::vector<std::string> args, Server& s) {
    // Both channels are unpaced. The messages channel carries raw server output, and the exit
    // channel carries the single exit record.
    s.messages = page().new_channel(/*paced=*/false);
    s.exit = page().new_channel(/*paced=*/false);
    return Json{{"command", command},
                {"args", args},
                {"root", project_},
                {"onMessage", orvem::testing::Caller::channel_arg(s.messages)},
                {"onExit", orvem::testing::Caller::channel_arg(s.exit)}};
  }

  // Starts a server; `extra` adds to or replaces the arguments.
  Server spawn(const std::string& command, std::vector<std::string> args, Json extra = Json::object()) {
    Server s;
    Json a = spawn_args(command, std::move(args), s);
    // Keys in extra overwrite the defaults. For example, {"root": other} replaces the project
    // folder.
    for (auto& [k, v] : extra.items()) a[k] = v;
    auto r = caller_->call("lsp_spawn", a);
    EXPECT_TRUE(r.done && r.ok) << r.value.dump();
    // On failure, s.id stays 0. The EXPECT records the failure, but the test goes on.
    if (r.ok) s.id = r.value.get<uint32_t>();
    return s;
  }

  Server spawn_sh(const std::string& script, Json extra = Json::object()) {
    return spawn("sh", {"-c", script}, std::move(extra));
  }

  orvem::testing::Reply send(const Server& s, const std::string& message) {
    return caller_->call("lsp_send", {{"id", s.id}, {"message", message}});
  }

  orvem::testing::Reply kill(const Server& s) { return caller_->call("lsp_kill", {{"id", s.id}}); }

  std::vector<std::string> messages(const Server& s) {
    std::vector<std::string> out;
    for (auto& m : page().sent_on(s.messages)) {
      // Server output must arrive as text. A JSON value on this channel fails the test and is left
      // out of the result.
      if (auto* bytes = std::get_if<std::string>(&m.message)) out.push_back(*bytes);
      else ADD_FAILURE() << "a JSON value on the message channel";
    }
    return out;
  }

  bool wait_messages(const Server& s, size_t n, std::chrono::milliseconds timeout = 20s) {
    // Returns false when fewer than n messages arrived before the timeout.
    return page().wait_until([&] { return page().sent_on(s.messages).size() >= n; }, timeout);
  }

  // The one exit record, once it came.
  std::optional<Json> exit_info(const Server& s, std::chrono::milliseconds timeout = 20s) {
    // Returns nullopt on timeout. A second record would fail the EXPECT below. A record that is
    // not JSON makes std::get throw.
    if (!page().wait_until([&] { return !page().sent_on(s.exit).empty(); }, timeout)) return std::nullopt;
    auto msgs = page().sent_on(s.exit);
    EXPECT_EQ(msgs.size(), 1u);
    return std::get<Json>(msgs.front().message);
  }

  pid_t pid_of(const Server& s) {
    auto session = state().get(s.id);
    // Returns -1 once the session is no longer held by the state, for example after it exited or
    // after a failed spawn.
    return session ? session->child().pid() : -1;
  }

 private:
  std::unique_ptr<orvem::testing::TempDir> home_;
  std::string project_;
  std::unique_ptr<host::App> app_;
  std::shared_ptr<workspace::TrustedFolders> trusted_;
  std::unique_ptr<orvem::testing::Caller> caller_;
};

}  // namespace orvem::lsp::testing
