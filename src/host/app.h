// The application handle that commands and their threads hold: managed states, the runtime, events to
// every window, window operations and the application's folders.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "host/runtime.h"
#include "host/state_registry.h"
#include "host/window_ops.h"

namespace orvem::host {

class WebView;

class App {
 public:
  explicit App(Runtime::Options runtime_opts = {});
  ~App();

  StateRegistry& states() { return states_; }
  Runtime& runtime() { return *runtime_; }

  template <typename T>
  T& state() const {
    return states_.get<T>();
  }

  // Web views that receive global events. The host adds a web view when its page is ours and removes
  // it when it goes away.
  void add_webview(const std::shared_ptr<WebView>& wv);
  void remove_webview(const WebView* wv);
  std::vector<std::shared_ptr<WebView>> webviews() const;

  // Emits a named event with a JSON payload to every web view. Callable from any thread. Returns
  // false when no web view took it.
  bool emit_global_event(std::string_view event, const Json& payload);

  void set_window_ops(std::shared_ptr<WindowOps> ops) { window_ops_ = std::move(ops); }
  // Null when there is no window system (commands that need it reply an error).
  WindowOps* window_ops() const { return window_ops_.get(); }

  // The per-application data folder ($XDG_DATA_HOME/<identifier>), created on demand.
  Result<std::string> app_data_dir() const;
  // Overrides the identifier used for the folders (tests).
  void set_identifier(std::string id) { identifier_ = std::move(id); }
  const std::string& identifier() const { return identifier_; }

 private:
  StateRegistry states_;
  std::unique_ptr<Runtime> runtime_;
  mutable std::mutex mu_;
  std::vector<std::weak_ptr<WebView>> webviews_;
  std::shared_ptr<WindowOps> window_ops_;
  std::string identifier_;
};

}  // namespace orvem::host
