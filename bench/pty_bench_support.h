// Shared pieces of the terminal benchmarks: a page that counts what reaches it, commands dispatched
// as the page sends them, and a temporary HOME.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "host/app.h"
#include "host/webview.h"
#include "modules/pty/state.h"
#include "modules/workspace/registry.h"

namespace orvem::bench {

using Clock = std::chrono::steady_clock;

// Counts terminal output and remembers the exit, the way a page that keeps up would take them.
class CountingPage : public host::WebView {
 public:
  std::string label() const override { return "main"; }
  bool emit(std::string_view, const Json&) override { return true; }
  // The channel id and options are ignored, and each message is reported as Sent. A string is
  // terminal output: it is counted and, while keep_text_ is set, appended to text_. Any other
  // message is read as the exit code. Every waiter is woken so that its predicate is checked
  // again.
  host::SendResult send_channel(uint32_t, host::ChannelMessage m, const host::SendOptions&) override {
    std::lock_guard g(mu_);
    if (const auto* b = std::get_if<std::string>(&m)) {
      bytes_ += b->size();
      ++messages_;
      if (keep_text_) text_ += *b;
    } else {
      // The exit's arrival time is stamped so a caller can measure up to the exit rather than up
      // to when its own wait returns.
      exit_ = std::get<Json>(m).get<int>();
      exit_at_ = Clock::now();
    }
    cv_.notify_all();
    return host::SendResult::Sent;
  }

  // pred runs with mu_ held, so it can read the public fields directly. The result is false when
  // the timeout, 60 s by default, passes before pred holds.
  template <typename Pred>
  bool wait(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return pred(); });
  }

  // Lets callers read or change the fields below under the same lock that send_channel takes.
  std::mutex& mu() { return mu_; }
  size_t bytes_ = 0;
  size_t messages_ = 0;
  // Clearing this stops text_ from growing during bulk output, while bytes_ and messages_ keep
  // counting.
  bool keep_text_ = true;
  std::string text_;
  std::optional<int> exit_;
  Clock::time_point exit_at_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

struct Dispatch {
  host::App& app;
  std::shared_ptr<CountingPage> page;

  // Turns a dispatcher call into a blocking one. fut.get() waits until the responder runs. A
  // failed call prints the command and its error, then ends the process with status 1.
  Json call(const std::string& name, std::variant<Json, std::string> payload,
            std::map<std::string, std::string> headers = {}) {
    // The promise is held by a shared_ptr so the responder lambda, which is stored in the request,
    // can keep it alive after this frame hands the request over.
    auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
    auto fut = promise->get_future();
    host::Request req;
    req.name = name;
    req.payload = std::move(payload);
    req.headers = std::move(headers);
    req.webview = page;
    req.responder = host::Responder([promise](bool ok, Json v) { promise->set_value({ok, std::move(v)}); });
    app::command_dispatcher(app, std::move(req));
    auto [ok, v] = fut.get();
    if (!ok) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), v.dump().c_str());
      std::exit(1);
    }
    return v;
  }
};

// mkdtemp replaces the XXXXXX in place in the string's writable buffer. HOME points at the new
// directory, and the variables below are unset so that a shell started afterwards gets no prompt
// or startup settings from the caller's environment.
inline std::string make_temp_home() {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/orvem-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) std::exit(1);
  ::setenv("HOME", tmpl.c_str(), 1);
  for (const char* v : {"ZDOTDIR", "ORVEM_BLOCKS", "PROMPT_COMMAND", "PS1", "ENV", "BASH_ENV", "XDG_CONFIG_HOME"}) {
    ::unsetenv(v);
  }
  return tmpl;
}

// The app manages a PtyState and a WorkspaceRegistry. Callers later reach them through
// app->state<T>(), as session_keys does with PtyState.
inline std::unique_ptr<host::App> make_app() {
  auto app = std::make_unique<host::App>();
  app->states().manage(std::make_shared<pty::PtyState>());
  app->states().manage(std::make_shared<workspace::WorkspaceRegistry>());
  return app;
}

}  // namespace orvem::bench
