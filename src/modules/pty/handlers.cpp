/*
 * Maps each of the nine terminal command names to its handler in one static constexpr table;
 * command_handlers returns a span over it, which stays valid for the whole program.
 */
#include "modules/pty/handlers.h"

#include "modules/pty/commands.h"

namespace orvem::pty {

std::span<const host::HandlerEntry> command_handlers() {
  static constexpr host::HandlerEntry kHandlers[] = {
      {"pty_open", &cmd_pty_open},
      {"pty_write", &cmd_pty_write},
      {"pty_resize", &cmd_pty_resize},
      {"pty_close", &cmd_pty_close},
      {"pty_close_all", &cmd_pty_close_all},
      {"pty_has_foreground_job", &cmd_pty_has_foreground_job},
      {"pty_has_foreground_process", &cmd_pty_has_foreground_process},
      {"pty_shell_name", &cmd_pty_shell_name},
      {"pty_list_shells", &cmd_pty_list_shells},
  };
  return kHandlers;
}

}  // namespace orvem::pty
