// Chat turns: one print-mode run of the tool per turn, its stream-json output turned into events.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "host/app.h"
#include "host/request.h"

namespace orvem::claude {

// Turns the tool's output lines into chat events, remembering the session id of the turn.
class ChatStreamParser {
 public:
  using Send = std::function<bool(const Json&)>;
  // Handles one line; false when reading should stop (the page no longer takes text).
  bool handle_line(std::string_view line, const Send& send);

 private:
  std::optional<std::string> session_id_;
};

struct ChatOptions {
  std::string prompt;
  std::optional<std::string> resume;
  std::optional<std::string> model;
  std::optional<std::string> append_system;
  std::optional<std::string> mcp_config;  // the terminal context configuration, when written
};

// The tool's arguments: every option first, the prompt after "--" so that it is never read as one.
std::vector<std::string> chat_arguments(const ChatOptions& o);

// Linux refuses a single argument longer than this (MAX_ARG_STRLEN less the final NUL).
inline constexpr size_t kMaxArgumentBytes = 32 * 4096 - 1;

void cmd_claude_chat_send(host::App& app, host::Request& req);
void cmd_claude_chat_cancel(host::App& app, host::Request& req);

}  // namespace orvem::claude
