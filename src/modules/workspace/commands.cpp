/*
 * Request handlers for workspace authorisation, trusted-folder changes and queries, and WSL
 * queries. Each reads its arguments with host::Args and replies with an error at the first one
 * that fails. The trust handlers move the request's responder into a shared pointer and run the
 * store work with spawn_blocking, answering from the completion callback; a change also broadcasts
 * the new folder list as a global event. The WSL handlers answer with no distros, no default, and
 * an error for any home lookup.
 */
#include "modules/workspace/commands.h"

#include <memory>

#include "core/paths.h"
#include "core/text.h"
#include "host/args.h"
#include "host/reply.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/trust.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::workspace {

void cmd_workspace_authorize(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto path = a.text("path");
  if (!path) return host::reply_error(req, path.error());
  auto ws = read_workspace_arg(a);
  if (!ws) return host::reply_error(req, ws.error());
  // The registry authorises the path and returns its canonical form, which is sent back as lossy
  // UTF-8.
  auto canon = app.state<WorkspaceRegistry>().authorize(*path);
  if (!canon) return host::reply_error(req, canon.error());
  host::reply_ok(req, text::utf8_lossy(*canon));
}

namespace {

Json folder_list(const TrustedFolders& trusted) {
  Json list = Json::array();
  for (const auto& f : trusted.folders()) list.push_back(f);
  return list;
}

}  // namespace

void cmd_workspace_trust(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto path = a.text("path");
  if (!path) return host::reply_error(req, path.error());
  auto trusted = a.boolean("trusted");
  if (!trusted) return host::reply_error(req, trusted.error());
  app.state<TrustedFolders>();  // a state never registered is a broken invariant and ends the process here
  auto store = app.states().try_get<TrustedFolders>();
  // The responder is moved out of the request so that the completion callback can answer after
  // this handler has returned.
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  app.runtime().spawn_blocking<Json>(
      [store, path = std::move(*path), grant = *trusted]() -> Result<Json> {
        // A true trusted argument grants the path and false withdraws it; on success the callback
        // below receives the whole folder list as it stands after the change.
        auto changed = grant ? store->grant(path) : store->withdraw(path);
        if (!changed) return std::move(changed).take_error();
        return folder_list(*store);
      },
      [&app, responder](Result<Json> folders) {
        if (!folders) return responder->reject(folders.error());
        Json payload = Json::object();
        payload["folders"] = std::move(*folders);
        // The event carries the updated list, while the caller itself is answered with null.
        app.emit_global_event("workspace:trust-changed", payload);
        responder->resolve(nullptr);
      });
}

void cmd_workspace_trust_state(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto path = a.opt_text("path");
  if (!path) return host::reply_error(req, path.error());
  app.state<TrustedFolders>();
  auto store = app.states().try_get<TrustedFolders>();
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  app.runtime().spawn_blocking<Json>(
      [store, path = std::move(*path)]() -> Result<Json> {
        Json j = Json::object();
        // Without a path the reply keeps folder null and trusted false, and still lists all
        // trusted folders.
        j["folder"] = nullptr;
        j["trusted"] = false;
        if (path) {
          auto canon = paths::canonicalize(*path);
          if (!canon) return err("cannot read " + text::utf8_lossy(*path) + ": " + canon.error());
          // Trust is asked of the project's top level, derived from the canonical path, not of the
          // path itself.
          const std::string top = project_top_level(*canon);
          j["folder"] = text::utf8_lossy(top);
          j["trusted"] = store->covers(top);
        }
        j["folders"] = folder_list(*store);
        return j;
      },
      [responder](Result<Json> r) {
        if (!r) return responder->reject(r.error());
        responder->resolve(std::move(*r));
      });
}

// No distros and no default distro are reported.
void cmd_wsl_list_distros(host::App&, host::Request& req) { host::reply_ok(req, Json::array()); }

void cmd_wsl_default_distro(host::App&, host::Request& req) { host::reply_ok(req, nullptr); }

void cmd_wsl_home(host::App&, host::Request& req) {
  const host::Args a(req);
  auto distro = a.text("distro");
  if (!distro) return host::reply_error(req, distro.error());
  // A distro argument is still required; once one is given, the reply is the unavailable error.
  host::reply_error(req, wsl_unavailable_error(std::move(*distro)));
}

}  // namespace orvem::workspace
