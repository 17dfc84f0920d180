/*
 * A table that pairs each Claude command name with the function that answers it, covering
 * detection, sign-in, chat, connectors, plugins and marketplaces.
 */
#include "modules/claude/handlers.h"

#include "modules/claude/chat.h"
#include "modules/claude/login.h"
#include "modules/claude/mcp.h"
#include "modules/claude/plugins.h"

namespace orvem::claude {

std::span<const host::HandlerEntry> command_handlers() {
  // Static storage, so the span returned below stays valid after the function returns.
  static constexpr host::HandlerEntry kHandlers[] = {
      {"claude_code_detect", &cmd_claude_code_detect},
      {"claude_login", &cmd_claude_login},
      {"claude_login_submit_code", &cmd_claude_login_submit_code},
      {"claude_logout", &cmd_claude_logout},
      {"claude_chat_send", &cmd_claude_chat_send},
      {"claude_chat_cancel", &cmd_claude_chat_cancel},
      {"claude_mcp_add", &cmd_claude_mcp_add},
      {"claude_plugins_list", &cmd_claude_plugins_list},
      {"claude_plugin_set_enabled", &cmd_claude_plugin_set_enabled},
      {"claude_marketplaces_list", &cmd_claude_marketplaces_list},
      {"claude_marketplace_add", &cmd_claude_marketplace_add},
      {"claude_marketplace_remove", &cmd_claude_marketplace_remove},
  };
  return kHandlers;
}

}  // namespace orvem::claude
