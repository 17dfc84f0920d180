/*
 * Lists the language-server commands by name with their handler functions; the table is static, so
 * the returned span stays valid for the whole program.
 */
#include "modules/lsp/handlers.h"

#include "modules/lsp/commands.h"

namespace orvem::lsp {

std::span<const host::HandlerEntry> command_handlers() {
  static constexpr host::HandlerEntry kHandlers[] = {
      {"lsp_spawn", &cmd_lsp_spawn},
      {"lsp_send", &cmd_lsp_send},
      {"lsp_kill", &cmd_lsp_kill},
      {"lsp_detect", &cmd_lsp_detect},
      {"lsp_resolve_root", &cmd_lsp_resolve_root},
      {"lsp_host_pid", &cmd_lsp_host_pid},
  };
  return kHandlers;
}

}  // namespace orvem::lsp
