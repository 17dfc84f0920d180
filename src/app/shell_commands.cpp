/*
 * Handlers for the working directory, the launch directory and the settings window, along with the
 * window geometry they need. open_settings either reuses an existing "settings" window or creates
 * one. Either way it centres the window over "main" through center_over_main_window, which uses
 * centered_position's overflow-bounded arithmetic.
 */
#include "app/shell_commands.h"

#include <climits>

#include "app/launch_dir.h"
#include "core/text.h"
#include "host/args.h"
#include "host/reply.h"
#include "modules/workspace/registry.h"

namespace orvem::app {

void workspace_current_dir(host::App& app, host::Request& req) {
  auto& reg = app.state<workspace::WorkspaceRegistry>();
  // The default directory goes through the workspace registry's authorize. A refusal is replied as
  // an error; otherwise the reply is the canonical path.
  auto canon = reg.authorize(default_working_dir());
  if (!canon) return host::reply_error(req, canon.error());
  host::reply_ok(req, text::utf8_lossy(*canon));
}

void get_launch_dir(host::App& app, host::Request& req) {
  // take() empties the stored value, so only the first call receives the directory and later calls
  // get null.
  auto dir = app.state<LaunchDir>().take();
  host::reply_ok(req, dir ? Json(*dir) : Json(nullptr));
}

host::WindowParams main_window_params() {
  host::WindowParams p;
  p.label = "main";
  p.page = "index.html";
  p.title = "Orvem";
  p.width = 800;
  p.height = 600;
  p.min_width = 420;
  p.min_height = 280;
  return p;
}

host::WindowParams settings_window_params(const std::optional<std::string>& tab) {
  host::WindowParams p;
  p.label = "settings";
  // The tab goes in as the page's query unchanged; the page reads it as plain text.
  p.page = tab ? "settings.html?tab=" + *tab : "settings.html";
  p.title = "Settings";
  p.width = 900;
  p.height = 700;
  p.min_width = 820;
  p.min_height = 620;
  p.always_on_top = true;
  return p;
}

namespace {
// The difference is computed in 64 bits and clamped to the int32 range.
int32_t sat_sub(int32_t a, int32_t b) {
  const int64_t d = static_cast<int64_t>(a) - b;
  if (d > INT32_MAX) return INT32_MAX;
  if (d < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(d);
}
// The sum wraps modulo 2^32 through unsigned arithmetic, which avoids signed overflow.
int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
}  // namespace

// For example, main at (100,50) sized 800x600 with a 900x700 child: the offsets are (−100)/2 = −50
// on each axis, giving (50,0).
host::Point centered_position(host::Point pos, host::Size main, host::Size child) {
  return {wrap_add(pos.x, sat_sub(main.width, child.width) / 2), wrap_add(pos.y, sat_sub(main.height, child.height) / 2)};
}

void center_over_main_window(host::WindowOps& ops, std::string_view label) {
  // With no main window, or when any geometry query fails, the window is centred on its screen
  // instead.
  if (!ops.exists("main")) {
    (void)ops.center(label);
    return;
  }
  auto pos = ops.outer_position("main");
  auto size = ops.outer_size("main");
  auto child = ops.outer_size(label);
  if (!pos || !size || !child) {
    (void)ops.center(label);
    return;
  }
  (void)ops.set_outer_position(label, centered_position(*pos, *size, *child));
}

Status open_settings(host::App& app, std::optional<std::string> tab) {
  host::WindowOps* ops = app.window_ops();
  if (!ops) return err("no window system");
  // An empty tab counts as none, so it adds no "?tab=" and sends no tab event.
  if (tab && tab->empty()) tab.reset();
  if (ops->exists("settings")) {
    center_over_main_window(*ops, "settings");
    (void)ops->set_always_on_top("settings", true);
    (void)ops->show("settings");
    (void)ops->set_focus("settings");
    // The existing page is already loaded, so the tab reaches it as a global event instead of
    // through the query.
    if (tab) (void)app.emit_global_event("orvem:settings-tab", Json(*tab));
    return ok_status();
  }
  // A failed build's Status is returned as it is, and no centring happens.
  auto made = ops->create(settings_window_params(tab));
  if (!made) return made;
  center_over_main_window(*ops, "settings");
  return ok_status();
}

void open_settings_window(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto tab = a.opt_text("tab");
  if (!tab) return host::reply_error(req, tab.error());
  host::reply_status(req, open_settings(app, std::move(*tab)));
}

}  // namespace orvem::app
