/*
 * Keeps the application's shared parts and a list of web views held weakly, so a view that has
 * gone away is skipped and pruned instead of kept alive; the list is guarded by mu_.
 */
#include "host/app.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/os_error.h"
#include "host/paths.h"
#include "host/webview.h"

namespace orvem::host {

App::App(Runtime::Options runtime_opts)
    : runtime_(std::make_unique<Runtime>(runtime_opts)), identifier_(kIdentifier) {}

App::~App() = default;

void App::add_webview(const std::shared_ptr<WebView>& wv) {
  std::lock_guard g(mu_);
  webviews_.push_back(wv);
}

void App::remove_webview(const WebView* wv) {
  std::lock_guard g(mu_);
  // Entries whose view has already expired are dropped here too.
  std::erase_if(webviews_, [wv](const std::weak_ptr<WebView>& w) {
    auto p = w.lock();
    return !p || p.get() == wv;
  });
}

std::vector<std::shared_ptr<WebView>> App::webviews() const {
  std::lock_guard g(mu_);
  std::vector<std::shared_ptr<WebView>> out;
  for (auto& w : webviews_) {
    if (auto p = w.lock()) out.push_back(std::move(p));
  }
  return out;
}

bool App::emit_global_event(std::string_view event, const Json& payload) {
  bool any = false;
  // The emit comes first so every view is reached, where any || emit would stop after the first
  // success; iterating a snapshot lets the emits run without mu_ held.
  for (auto& wv : webviews()) any = wv->emit(event, payload) || any;
  return any;
}

Result<std::string> App::app_data_dir() const {
  auto base = data_home();
  if (!base) return err("unknown data directory: no home directory");
  const std::string dir = *base + "/" + identifier_;
  auto made = make_dirs(dir, 0700);
  if (!made) return err(made.error());
  return dir;
}

}  // namespace orvem::host
