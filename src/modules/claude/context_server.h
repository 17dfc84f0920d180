// The terminal context server: a small MCP server run by node that lets the agent of a chat read the
// recent output of the user's terminal, and the files that hand it to the tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvem::claude {

inline constexpr std::string_view kTerminalServerName = "orvem-terminal";
inline constexpr std::string_view kTerminalToolName = "mcp__orvem-terminal__read_terminal";
inline constexpr std::string_view kScriptFile = "orvem-terminal-mcp.mjs";
inline constexpr std::string_view kSnapshotFile = "terminal-snapshot.txt";
inline constexpr std::string_view kConfigFile = "terminal-mcp.json";

// The server script as written to disk.
std::string_view terminal_server_script();

// The folder of the three files: the app-data folder's "mcp".
std::optional<std::string> terminal_context_dir();

// The configuration naming the script and the snapshot (compact JSON, no final line feed).
std::string terminal_context_config(const std::string& script_path, const std::string& snapshot_path);

// Writes the script, the snapshot and the configuration (0600 files in a 0700 folder, each replaced
// atomically) and answers the configuration's path; nothing when any step failed.
std::optional<std::string> write_terminal_context(std::string_view snapshot);

}  // namespace orvem::claude
