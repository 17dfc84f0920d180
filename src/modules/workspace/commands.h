// The workspace commands: authorising a directory, trusting a folder, and the WSL stubs of this platform.
#pragma once

#include "host/app.h"
#include "host/request.h"

namespace orvem::workspace {

void cmd_workspace_authorize(host::App& app, host::Request& req);
// Trusts a folder or withdraws its trust; every window hears "workspace:trust-changed" with the list.
void cmd_workspace_trust(host::App& app, host::Request& req);
// {folder, trusted, folders}: the folder whose trust counts for `path` and whether it is trusted
// (null and false without a path), and every trusted folder.
void cmd_workspace_trust_state(host::App& app, host::Request& req);
void cmd_wsl_list_distros(host::App& app, host::Request& req);
void cmd_wsl_default_distro(host::App& app, host::Request& req);
void cmd_wsl_home(host::App& app, host::Request& req);

}  // namespace orvem::workspace
