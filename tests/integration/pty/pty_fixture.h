// Terminal sessions driven the way the page drives them: commands through the dispatcher, output and
// exit codes read from the recorded channel messages. Every test runs real shells through real
// pseudo-terminals with a fresh HOME, so nothing depends on this machine's own shell configuration.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app.h"
#include "modules/pty/mark_key.h"
#include "modules/pty/osc_scanner.h"
#include "modules/pty/state.h"
#include "modules/workspace/registry.h"
#include "support/fake_webview.h"
#include "support/paced_page.h"
#include "support/temp_dir.h"

namespace orvem::pty::testing {

using namespace std::chrono_literals;

struct Term {
  uint32_t id = 0;
  uint32_t data = 0;  // onData channel
  uint32_t exit = 0;  // onExit channel
  std::string key;    // the session's mark key
  std::string shell;  // the program started as its shell
};

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<orvem::testing::TempDir>();
    ::setenv("HOME", home_->path().c_str(), 1);
    // fish generates completions from every man page on its first interactive start in a new HOME,
    // in a background job that outlives the test; a user who has used fish before has them already.
    home_->mkdir(".local/share/fish/generated_completions");
    // Whatever the machine's session exports must not reach the shells under test.
    for (const char* v :
         {"ZDOTDIR", "ORVEM_USER_ZDOTDIR", "ORVEM_BLOCKS", "ORVEM_TERMINAL", "ORVEM_MARK_KEY", "XDG_CONFIG_HOME", "PROMPT_COMMAND", "PS0",
          "PS1", "ENV", "BASH_ENV", "HISTFILE", "fish_features", "__ORVEM_HOOKS_LOADED"}) {
      ::unsetenv(v);
    }
    app_ = std::make_unique<host::App>();
    app_->states().manage(std::make_shared<PtyState>());
    app_->states().manage(std::make_shared<workspace::WorkspaceRegistry>());
    caller_ = std::make_unique<orvem::testing::Caller>(*app_, make_page());
    app_->add_webview(caller_->webview_ptr());
  }

  void TearDown() override {
    // A page left busy by a failed test would hold the sessions' last output, and their ends, forever.
    if (paced_) paced_->hold_while(nullptr);
    caller_->call("pty_close_all");
    EXPECT_TRUE(state().detached.wait_idle(30s)) << "session threads still running";
    caller_.reset();
    app_.reset();
  }

  // The page that receives channel messages and events: the real page script, whose terminals take
  // output at a set pace (a test may change it), so every test runs with the program's flow control.
  virtual std::shared_ptr<orvem::testing::FakeWebView> make_page() {
    paced_ = std::make_shared<orvem::testing::PacedPage>();
    paced_->set_rate(kPageRate);
    return paced_;
  }
  static constexpr size_t kPageRate = 32 << 20;

  host::App& app() { return *app_; }
  PtyState& state() { return app_->state<PtyState>(); }
  orvem::testing::FakeWebView& page() { return caller_->webview(); }
  orvem::testing::Caller& caller() { return *caller_; }
  const std::string& home() const { return home_->path(); }
  orvem::testing::TempDir& home_dir() { return *home_; }

  // Opens a terminal; `args` adds to cols/rows/channels (shell, cwd, blocks...).
  Term open(Json args = Json::object()) {
    Term t;
    t.data = page().new_channel(/*paced=*/true);
    t.exit = page().new_channel(/*paced=*/false);
    if (!args.contains("cols")) args["cols"] = 80;
    if (!args.contains("rows")) args["rows"] = 24;
    args["onData"] = orvem::testing::Caller::channel_arg(t.data);
    args["onExit"] = orvem::testing::Caller::channel_arg(t.exit);
    auto r = caller_->call("pty_open", args);
    EXPECT_TRUE(r.done && r.ok) << r.value.dump();
    if (r.ok) {
      t.id = r.value.at("id").get<uint32_t>();
      t.key = r.value.at("markKey").get<std::string>();
      t.shell = r.value.at("shell").get<std::string>();
    }
    return t;
  }

  orvem::testing::Reply write(const Term& t, std::string bytes) {
    return caller_->call_raw("pty_write", std::move(bytes), {{"x-pty-id", std::to_string(t.id)}});
  }

  std::string output(const Term& t) { return page().bytes_on(t.data); }

  // Every OSC payload of the output so far, in order. Integration marks that carry the session's
  // key are shown without it ("133;A"); those without it keep their text behind "unkeyed:".
  std::vector<std::string> marks(const Term& t) {
    OscScanner s;
    std::vector<std::string> out;
    s.scan(output(t), [&](std::string_view p) {
      if (auto plain = strip_mark_key(p, t.key)) {
        out.push_back(std::move(*plain));
      } else if (p.starts_with("133;") || p.starts_with("7;")) {
        out.push_back("unkeyed:" + std::string(p));
      } else {
        out.emplace_back(p);
      }
    });
    return out;
  }

  size_t count_marks(const Term& t, const std::string& payload) {
    size_t n = 0;
    for (const auto& m : marks(t)) n += m == payload;
    return n;
  }

  bool wait_for_output(const Term& t, const std::string& needle, std::chrono::milliseconds timeout = 20s) {
    // Each look searches only what came since the last one: a flood of output is not read again and
    // again.
    size_t from = 0;
    return page().wait_until(
        [&] {
          size_t size = 0;
          if (page().find_bytes(t.data, needle, from, &size) != std::string::npos) return true;
          from = size >= needle.size() ? size - needle.size() + 1 : 0;
          return false;
        },
        timeout);
  }

  // Waits until `n` prompts have been announced (OSC 133 A).
  bool wait_for_prompts(const Term& t, size_t n, std::chrono::milliseconds timeout = 20s) {
    return page().wait_until([&] { return count_marks(t, "133;A") >= n; }, timeout);
  }

  // Types `line` and a newline, and waits for the next prompt.
  bool run(const Term& t, const std::string& line, std::chrono::milliseconds timeout = 20s) {
    const size_t prompts = count_marks(t, "133;A");
    if (!write(t, line + "\n").ok) return false;
    return wait_for_prompts(t, prompts + 1, timeout);
  }

  std::optional<int> exit_code(const Term& t) {
    auto msgs = page().sent_on(t.exit);
    if (msgs.empty()) return std::nullopt;
    return std::get<Json>(msgs.front().message).get<int>();
  }

  bool wait_for_exit(const Term& t, std::chrono::milliseconds timeout = 20s) {
    return page().wait_until([&] { return !page().sent_on(t.exit).empty(); }, timeout);
  }

 private:
  std::unique_ptr<orvem::testing::TempDir> home_;
  std::unique_ptr<host::App> app_;
  std::unique_ptr<orvem::testing::Caller> caller_;

 protected:
  std::shared_ptr<orvem::testing::PacedPage> paced_;
};

// Tests that set the page's pace themselves (through `paced_`).
using PacedPtyTest = PtyTest;

}  // namespace orvem::pty::testing

namespace orvem::pty::testing {

inline const std::string kEsc = "\x1b";
inline const std::string kSt = "\x1b\\";
inline std::string osc(const std::string& payload) { return kEsc + "]" + payload + kSt; }

inline std::string host_name() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

// A mark as the integration scripts of session `t` write it: with the session's key.
inline std::string keyed(const Term& t, const std::string& payload) {
  const size_t head = payload.starts_with("133;") ? 5 : payload.starts_with("7;") ? 1 : std::string::npos;
  if (head == std::string::npos || head > payload.size()) return payload;
  return payload.substr(0, head) + ";k=" + t.key + payload.substr(head);
}
inline std::string mark(const Term& t, const std::string& payload) { return osc(keyed(t, payload)); }

// The marks of the shell integration (133 and 7, keyed or not), in order.
inline std::vector<std::string> integration_marks(const std::vector<std::string>& all) {
  std::vector<std::string> out;
  for (const auto& m : all) {
    if (m.starts_with("133;") || m.starts_with("7;") || m.starts_with("unkeyed:")) out.push_back(m);
  }
  return out;
}

// The marks of the last command: from the last command-start mark through the next prompt-start mark.
inline std::vector<std::string> last_command_marks(const std::vector<std::string>& marks) {
  auto c = std::find_if(marks.rbegin(), marks.rend(), [](const std::string& m) { return m.starts_with("133;C"); });
  if (c == marks.rend()) return {};
  auto from = std::prev(c.base());
  auto a = std::find(from, marks.end(), "133;A");
  return std::vector<std::string>(from, a == marks.end() ? a : std::next(a));
}

// The marks after the last occurrence of `from` (exclusive).
inline std::vector<std::string> marks_after_last(const std::vector<std::string>& marks, const std::string& from) {
  auto it = std::find(marks.rbegin(), marks.rend(), from);
  if (it == marks.rend()) return {};
  return std::vector<std::string>(it.base(), marks.end());
}

}  // namespace orvem::pty::testing
