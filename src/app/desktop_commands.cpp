/*
 * Three command handlers, each of which reads its arguments, needs the host's window system
 * (replying "no window system" when there is none) and replies once with the outcome of the
 * matching WindowOps call.
 */
#include "app/desktop_commands.h"

#include "host/args.h"
#include "host/reply.h"
#include "host/webview.h"
#include "host/window_ops.h"

namespace orvem::app {

void clipboard_read_text(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto primary = a.opt_bool("primary");
  if (!primary) return host::reply_error(req, primary.error());
  host::WindowOps* ops = app.window_ops();
  if (!ops) return host::reply_error(req, "no window system");
  // primary defaults to false, which reads the clipboard. An error from the outer result is
  // replied as an error, and an empty inner value becomes JSON null.
  auto text = ops->selection_text(primary->value_or(false));
  if (!text) return host::reply_error(req, text.error());
  host::reply_ok(req, *text ? Json(**text) : Json(nullptr));
}

void clipboard_set_primary(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto text = a.text("text");
  if (!text) return host::reply_error(req, text.error());
  host::WindowOps* ops = app.window_ops();
  if (!ops) return host::reply_error(req, "no window system");
  host::reply_status(req, ops->set_primary_text(std::move(*text)));
}

void window_guard_close(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto on = a.boolean("on");
  if (!on) return host::reply_error(req, on.error());
  host::WindowOps* ops = app.window_ops();
  if (!ops) return host::reply_error(req, "no window system");
  // The guard is keyed by the calling webview's label. A request that comes from no webview cannot
  // name a window, so it is refused.
  if (!req.webview) return host::reply_error(req, "no calling window");
  host::reply_status(req, ops->guard_close(req.webview->label(), *on));
}

}  // namespace orvem::app
