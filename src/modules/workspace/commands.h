// The workspace commands: authorising a directory, and the WSL stubs of this platform.
#pragma once

#include "host/app.h"
#include "host/request.h"

namespace orvem::workspace {

void cmd_workspace_authorize(host::App& app, host::Request& req);
void cmd_wsl_list_distros(host::App& app, host::Request& req);
void cmd_wsl_default_distro(host::App& app, host::Request& req);
void cmd_wsl_home(host::App& app, host::Request& req);

}  // namespace orvem::workspace
