/*
 * Tracks whether an agent program is running in one terminal session, from the OSC sequences in
 * its output. scan_chunk hands each complete payload from scanner_ to handle_osc, which dispatches
 * codes 9, 777 and 133. The state is two flags: active_ means an agent is running, attention_
 * means it waits for the user. Each change is sent through emit with the session id. A run starts
 * at a shell command line naming a known agent, or at an agent's own notification. It ends at the
 * shell's command-end mark or at output_ended.
 */
#include "modules/pty/agent_signal.h"

#include <vector>

#include "core/text.h"
#include "modules/pty/mark_key.h"

namespace orvem::pty {

std::string_view agent_signal_kind_text(AgentSignalKind k) {
  switch (k) {
    case AgentSignalKind::Started:
      return "started";
    case AgentSignalKind::Working:
      return "working";
    case AgentSignalKind::Attention:
      return "attention";
    case AgentSignalKind::Finished:
      return "finished";
    case AgentSignalKind::Exited:
      return "exited";
  }
  // Only reached for a value outside the enumerators.
  return "";
}

Json agent_signal_json(const AgentSignal& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["kind"] = std::string(agent_signal_kind_text(s.kind));
  j["agent"] = s.agent ? Json(*s.agent) : Json(nullptr);
  return j;
}

void AgentSignalParser::scan_chunk(std::string_view chunk) {
  scanner_.scan(chunk, [this](std::string_view payload) { handle_osc(payload); });
}

void AgentSignalParser::output_ended() {
  // Exited is emitted only for a run that was started, so an idle session that closes reports
  // nothing.
  if (!active_) return;
  active_ = false;
  attention_ = false;
  emit(AgentSignalKind::Exited);
}

void AgentSignalParser::emit(AgentSignalKind kind, std::optional<std::string> agent) {
  // With no callback the signals are dropped, but the flags still change.
  if (emit_) emit_(AgentSignal{id_, kind, std::move(agent)});
}

void AgentSignalParser::mark_started(std::string_view agent) {
  // A second start while active emits nothing, so notify can call this before every status.
  if (active_) return;
  active_ = true;
  attention_ = false;
  emit(AgentSignalKind::Started, std::string(agent));
}

void AgentSignalParser::raise_attention() {
  // Attention is emitted on each raise while active, even if attention_ was already set.
  if (!active_) return;
  attention_ = true;
  emit(AgentSignalKind::Attention);
}

void AgentSignalParser::resume_working() {
  // Working is emitted only on the way out of attention, not for every working notification.
  if (!attention_) return;
  attention_ = false;
  emit(AgentSignalKind::Working);
}

void AgentSignalParser::handle_osc(std::string_view payload) {
  if (payload.empty()) return;
  std::optional<std::string> unkeyed;
  // Only command marks carry the key. A 133 payload without it is dropped whole, and other codes
  // are never unkeyed.
  if (!mark_key_.empty() && payload.starts_with("133;")) {
    unkeyed = strip_mark_key(payload, mark_key_);
    if (!unkeyed) return;  // printed by a program, not by the shell
    payload = *unkeyed;
  }
  // Example: "133;C;claude -p" splits into code "133" and rest "C;claude -p"; with no ';', rest is
  // empty.
  const size_t semi = payload.find(';');
  const std::string_view code = payload.substr(0, semi);
  const std::string_view rest = semi == std::string_view::npos ? std::string_view{} : payload.substr(semi + 1);

  if (code == "9") {
    // OSC 9;4 is a progress report, not a notification.
    if (rest == "4" || rest.starts_with("4;")) return;
    raise_attention();
  } else if (code == "777") {
    notify(rest);
  } else if (code == "133" && !rest.empty()) {
    // D ends a running agent's run. C may start one if the command line names an agent.
    if (rest.front() == 'D') {
      if (!active_) return;
      active_ = false;
      attention_ = false;
      emit(AgentSignalKind::Exited);
    } else if (rest.front() == 'C') {
      command_started(rest);
    }
  }
}

void AgentSignalParser::notify(std::string_view rest) {
  static constexpr std::string_view kPrefix = "notify;Orvem;";
  if (!rest.starts_with(kPrefix)) {
    // Somebody else's notification: while an agent runs it is most likely asking for the user.
    raise_attention();
    return;
  }
  const std::string_view tail = rest.substr(kPrefix.size());
  // "notify;Orvem;" with nothing after it is ignored.
  if (tail.empty()) return;
  std::string_view agent = "claude";  // the form without a name comes from claude's own hook
  std::string_view status = tail;
  // Example: "codex;working" gives agent codex with status working, and an unknown name is
  // ignored. "finished" with no ';' is claude with status finished.
  if (const size_t semi = tail.find(';'); semi != std::string_view::npos) {
    agent = tail.substr(0, semi);
    status = tail.substr(semi + 1);
    bool known = false;
    for (auto a : kAgents) known = known || a == agent;
    if (!known) return;
  }
  if (status == "working") {
    mark_started(agent);
    resume_working();
  } else if (status == "attention") {
    mark_started(agent);
    // attention_ is set directly rather than through raise_attention, so the signal is emitted
    // even right after a start. Finished keeps the run active with attention set; only a D mark or
    // output_ended ends it.
    attention_ = true;
    emit(AgentSignalKind::Attention);
  } else if (status == "finished") {
    mark_started(agent);
    attention_ = true;
    emit(AgentSignalKind::Finished);
  }
}

namespace {

// Decodes one code point of valid UTF-8 at `i`, advancing it.
char32_t next_code_point(std::string_view s, size_t& i) {
  // There are no bounds or continuation-byte checks; command_started has already checked the whole
  // line with is_valid_utf8.
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// Runs of white space collapse, so no word is empty; the words are views into s.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = i;
    const char32_t c = next_code_point(s, i);
    if (text::is_white_space(c)) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

}  // namespace

void AgentSignalParser::command_started(std::string_view rest) {
  if (active_) return;
  // rest is "C" alone or "C;<command line>"; anything else yields an empty line and no words.
  const std::string_view line = rest.size() >= 2 && rest[1] == ';' ? rest.substr(2) : std::string_view{};
  if (!text::is_valid_utf8(line)) return;
  for (std::string_view word : split_white_space(line)) {
    // Words are never empty, so front() is valid; options such as "--model" are skipped.
    if (word.front() == '-') continue;
    const size_t sep = word.find_last_of("/\\");
    const std::string_view base = sep == std::string_view::npos ? word : word.substr(sep + 1);
    for (auto agent : kAgents) {
      // Matches the agent name exactly, or followed by '-': "/usr/bin/claude" and "codex-cli"
      // match, but "claudex" does not. Any word may match, so "npx gemini" starts gemini. The
      // first match wins.
      if (base == agent || (base.starts_with(agent) && base.size() > agent.size() && base[agent.size()] == '-')) {
        active_ = true;
        attention_ = false;
        emit(AgentSignalKind::Started, std::string(agent));
        return;
      }
    }
  }
}

}  // namespace orvem::pty
