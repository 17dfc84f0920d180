// Adding a connector (an MCP server) to the tool's configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "host/app.h"
#include "host/request.h"

namespace orvem::claude {

struct McpAddInput {
  std::string name;
  std::string kind;
  std::string value;
  std::optional<std::string> transport;
  std::string scope;
  std::optional<std::string> cwd;
};

// Reads the `input` record; the error is the JSON reader's message.
Result<McpAddInput> read_mcp_add_input(const Json& v);

// Splits a command line into words as a POSIX shell does (quotes and backslashes, no expansion).
Result<std::vector<std::string>> split_shell_words(std::string_view line);

// The tool's arguments and working directory for adding the connector; the error is for the user.
struct McpAddCommand {
  std::vector<std::string> args;
  std::optional<std::string> cwd;
};
Result<McpAddCommand> mcp_add_command(const McpAddInput& in);

void cmd_claude_mcp_add(host::App& app, host::Request& req);

}  // namespace orvem::claude
