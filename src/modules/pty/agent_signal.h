// Agent activity read from a terminal's output: the shell integration marks each command line
// (OSC 133 C) and each command's end (OSC 133 D); agents' hooks print OSC 777 notifications
// ("notify;Orvem;{agent};{status}"); plain OSC 9 notifications count as requests for attention.
// One parser per session, fed the raw output; it emits `AgentSignal`s through a callback and never
// changes the output. It knows nothing of windows: the session turns signals into the global event
// "orvem:agent-signal".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "modules/pty/osc_scanner.h"

namespace orvem::pty {

enum class AgentSignalKind { Started, Working, Attention, Finished, Exited };

std::string_view agent_signal_kind_text(AgentSignalKind k);

struct AgentSignal {
  uint32_t id = 0;
  AgentSignalKind kind = AgentSignalKind::Started;
  std::optional<std::string> agent;  // only for Started

  bool operator==(const AgentSignal&) const = default;
};

// {"id": N, "kind": "...", "agent": "..." | null}
Json agent_signal_json(const AgentSignal& s);

inline constexpr std::string_view kAgentSignalEvent = "orvem:agent-signal";

class AgentSignalParser {
 public:
  using Emit = std::function<void(const AgentSignal&)>;

  static constexpr std::array<std::string_view, 3> kAgents = {"claude", "codex", "gemini"};

  // With a mark key, only command marks that carry it count (see mark_key.h); without one, every
  // command mark does.
  AgentSignalParser(uint32_t session_id, Emit emit, std::string mark_key = {})
      : id_(session_id), emit_(std::move(emit)), mark_key_(std::move(mark_key)) {}

  // Feeds one read of raw output; every complete OSC payload in it goes to handle_osc.
  void scan_chunk(std::string_view chunk);
  // One complete OSC payload (the bytes between ESC "]" and the terminator).
  void handle_osc(std::string_view payload);
  // The terminal's output has ended: an agent still running is reported as exited.
  void output_ended();

  bool active() const { return active_; }
  bool attention() const { return attention_; }

 private:
  void mark_started(std::string_view agent);
  void raise_attention();
  void resume_working();
  void command_started(std::string_view rest);
  void notify(std::string_view rest);
  void emit(AgentSignalKind kind, std::optional<std::string> agent = std::nullopt);

  uint32_t id_;
  Emit emit_;
  std::string mark_key_;
  OscScanner scanner_;
  bool active_ = false;
  bool attention_ = false;
};

}  // namespace orvem::pty
