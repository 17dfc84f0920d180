#include "modules/workspace/commands.h"

#include "core/text.h"
#include "host/args.h"
#include "host/reply.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::workspace {

void cmd_workspace_authorize(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto path = a.text("path");
  if (!path) return host::reply_error(req, path.error());
  auto ws = read_workspace_arg(a);
  if (!ws) return host::reply_error(req, ws.error());
  auto canon = app.state<WorkspaceRegistry>().authorize(*path);
  if (!canon) return host::reply_error(req, canon.error());
  host::reply_ok(req, text::utf8_lossy(*canon));
}

void cmd_wsl_list_distros(host::App&, host::Request& req) { host::reply_ok(req, Json::array()); }

void cmd_wsl_default_distro(host::App&, host::Request& req) { host::reply_ok(req, nullptr); }

void cmd_wsl_home(host::App&, host::Request& req) {
  const host::Args a(req);
  auto distro = a.text("distro");
  if (!distro) return host::reply_error(req, distro.error());
  host::reply_error(req, wsl_unavailable_error(std::move(*distro)));
}

}  // namespace orvem::workspace
