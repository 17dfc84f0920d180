// The tool's plugins and the marketplaces they come from, through the tool's own plugin commands.
#pragma once

#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "host/app.h"
#include "host/request.h"

namespace orvem::claude {

// The tool's list output as the page's records; the error names what could not be read.
Result<Json> parse_plugin_list(std::string_view output);
Result<Json> parse_marketplace_list(std::string_view output);

void cmd_claude_plugins_list(host::App& app, host::Request& req);
void cmd_claude_plugin_set_enabled(host::App& app, host::Request& req);
void cmd_claude_marketplaces_list(host::App& app, host::Request& req);
void cmd_claude_marketplace_add(host::App& app, host::Request& req);
void cmd_claude_marketplace_remove(host::App& app, host::Request& req);

}  // namespace orvem::claude
