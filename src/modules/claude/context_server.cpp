/*
 * Writes the three files that let a chat's agent read the user's terminal: a node script that
 * serves newline-delimited JSON-RPC on standard input and output, a snapshot of terminal text, and
 * a JSON configuration that tells the tool to run `node <script>` with the snapshot's path in
 * `ORVEM_TERMINAL_SNAPSHOT`. `write_terminal_context` first makes sure the folder is a real
 * directory owned by the effective user with mode 0700. It then replaces the script, the snapshot
 * and the configuration in that order, each 0600, and answers the configuration's path. That path
 * is what the chat's `mcp_config` option carries.
 */
#include "modules/claude/context_server.h"

#include <sys/stat.h>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/text.h"
#include "host/paths.h"

namespace orvem::claude {

namespace {

// Blank, unparsable or non-object input lines are skipped. A message with a non-null id gets an
// answer and any other gets none. An unknown tool answers -32602 and an unknown method -32601.
// Each `tools/call` reads the snapshot file again, so a rewritten snapshot is seen without
// restarting node. An unset path, an unreadable file or whitespace-only text yields the NO_OUTPUT
// note, and the end of input exits with 0.
constexpr std::string_view kScript = R"JS(#!/usr/bin/env node
// Orvem terminal context server: newline-delimited JSON-RPC 2.0 over standard input and output.
import { readFile } from "node:fs/promises";

const PROTOCOL_VERSION = "2024-11-05";
const SNAPSHOT = process.env.ORVEM_TERMINAL_SNAPSHOT || "";
const NO_OUTPUT =
  "No terminal output is available right now (no active terminal, it's empty, or it's in Privacy mode).";
const TOOL = {
  name: "read_terminal",
  description:
    "Return the recent output of the user's active terminal in Orvem (the last lines of scrollback). " +
    "Use this when the user refers to 'this error', 'the last command', or 'what just happened', or when " +
    "you need to see recent terminal output to help. Returns a note if there is no output or the terminal " +
    "is private.",
  inputSchema: { type: "object", properties: {}, additionalProperties: false },
};

function write(message) {
  process.stdout.write(JSON.stringify(message) + "\n");
}

function result(id, value) {
  write({ jsonrpc: "2.0", id, result: value });
}

function failure(id, code, message) {
  write({ jsonrpc: "2.0", id, error: { code, message } });
}

async function readSnapshot() {
  if (!SNAPSHOT) return "";
  try {
    return (await readFile(SNAPSHOT, "utf8")).trim();
  } catch {
    return "";
  }
}

async function handle(msg) {
  const isRequest = msg.id !== undefined && msg.id !== null;
  const id = msg.id;
  switch (msg.method) {
    case "initialize":
      if (isRequest) {
        result(id, {
          protocolVersion: PROTOCOL_VERSION,
          capabilities: { tools: {} },
          serverInfo: { name: "orvem-terminal", version: "1.0.0" },
        });
      }
      return;
    case "notifications/initialized":
    case "notifications/cancelled":
      return;
    case "tools/list":
      if (isRequest) result(id, { tools: [TOOL] });
      return;
    case "tools/call": {
      if (!isRequest) return;
      const name = msg.params ? msg.params.name : undefined;
      if (name !== "read_terminal") {
        failure(id, -32602, `Unknown tool: ${name}`);
        return;
      }
      const text = await readSnapshot();
      result(id, { content: [{ type: "text", text: text || NO_OUTPUT }] });
      return;
    }
    case "ping":
      if (isRequest) result(id, {});
      return;
    default:
      if (isRequest) failure(id, -32601, `Method not found: ${msg.method}`);
  }
}

let buffer = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  buffer += chunk;
  let nl;
  while ((nl = buffer.indexOf("\n")) >= 0) {
    const line = buffer.slice(0, nl).trim();
    buffer = buffer.slice(nl + 1);
    if (!line) continue;
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      continue;
    }
    if (msg === null || typeof msg !== "object" || Array.isArray(msg)) continue;
    handle(msg).catch(() => {});
  }
});
process.stdin.on("end", () => process.exit(0));
)JS";

// Succeeds only when both the atomic replacement and the chmod succeed, and answers the first
// failure otherwise.
Status write_private(const std::string& path, std::string_view content) {
  AtomicWriteOptions o;
  o.new_file_mode = 0600;
  auto s = write_file_atomic(path, content, o);
  if (!s) return s;
  // A file left from before keeps its own mode through the replacement; it holds terminal output.
  if (::chmod(path.c_str(), 0600) != 0) return err("chmod");
  return ok_status();
}

}  // namespace

std::string_view terminal_server_script() { return kScript; }

// Nothing when no data home is known; otherwise `<data home>/<identifier>/mcp`.
std::optional<std::string> terminal_context_dir() {
  auto data = host::data_home();
  if (!data) return std::nullopt;
  return *data + "/" + host::kIdentifier + "/mcp";
}

// Produces
// `{"mcpServers":{"orvem-terminal":{"args":[script],"command":"node","env":{"ORVEM_TERMINAL_SNAPSHOT":snapshot}}}}`,
// with both paths made valid UTF-8 so they can go into JSON.
std::string terminal_context_config(const std::string& script_path, const std::string& snapshot_path) {
  Json server = Json::object();
  server["args"] = Json::array({text::utf8_lossy(script_path)});
  server["command"] = "node";
  server["env"] = Json::object({{"ORVEM_TERMINAL_SNAPSHOT", text::utf8_lossy(snapshot_path)}});
  Json servers = Json::object();
  servers[std::string(kTerminalServerName)] = std::move(server);
  Json config = Json::object();
  config["mcpServers"] = std::move(servers);
  return config.dump();
}

std::optional<std::string> write_terminal_context(std::string_view snapshot) {
  auto dir = terminal_context_dir();
  if (!dir) return std::nullopt;
  if (!host::make_dirs(*dir, 0700)) return std::nullopt;
  // Made by an older run with wider bits, or by someone else: only ours, and only private.
  struct stat st {};
  // lstat rather than stat, so a symlink at this path fails S_ISDIR and is refused instead of
  // followed.
  if (::lstat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  // Only the permission bits are compared, so a 0755 folder is narrowed to 0700, and a failed
  // chmod gives up.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir->c_str(), 0700) != 0) return std::nullopt;
  const std::string script = *dir + "/" + std::string(kScriptFile);
  const std::string snap = *dir + "/" + std::string(kSnapshotFile);
  const std::string config = *dir + "/" + std::string(kConfigFile);
  // The configuration is written last and names the other two paths, so its path is answered only
  // after all three exist. Any failure answers nothing, though files already replaced stay
  // replaced.
  if (!write_private(script, kScript)) return std::nullopt;
  if (!write_private(snap, snapshot)) return std::nullopt;
  if (!write_private(config, terminal_context_config(script, snap))) return std::nullopt;
  return config;
}

}  // namespace orvem::claude
