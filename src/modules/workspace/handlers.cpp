/*
 * Pairs each of the six workspace and WSL command names with its handler function in one table.
 */
#include "modules/workspace/handlers.h"

#include "modules/workspace/commands.h"

namespace orvem::workspace {

std::span<const host::HandlerEntry> command_handlers() {
  static constexpr host::HandlerEntry kHandlers[] = {
      {"workspace_authorize", &cmd_workspace_authorize},
      {"workspace_trust", &cmd_workspace_trust},
      {"workspace_trust_state", &cmd_workspace_trust_state},
      {"wsl_list_distros", &cmd_wsl_list_distros},
      {"wsl_default_distro", &cmd_wsl_default_distro},
      {"wsl_home", &cmd_wsl_home},
  };
  // The array is static, so the returned span stays valid for the whole program.
  return kHandlers;
}

}  // namespace orvem::workspace
