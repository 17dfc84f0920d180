#include "modules/agent/hooks.h"

#include <algorithm>

#include "core/atomic_file.h"
#include "core/file_read.h"
#include "core/json_parse.h"
#include "core/paths.h"
#include "core/text.h"
#include "host/paths.h"

namespace orvem::agent {

namespace {

constexpr AgentHookSpec kTable[] = {
    {"claude",
     ".claude",
     "settings.json",
     {{{"UserPromptSubmit", "working"}, {"Notification", "attention"}, {"Stop", "finished"}}},
     false,
     true},
    {"codex",
     ".codex",
     "hooks.json",
     {{{"UserPromptSubmit", "working"}, {"PermissionRequest", "attention"}, {"Stop", "finished"}}},
     false,
     false},
    {"gemini",
     ".gemini",
     "settings.json",
     {{{"BeforeAgent", "working"}, {"Notification", "attention"}, {"AfterAgent", "finished"}}},
     true,
     false},
};

// Serialising recurses once per level; a file nested deeper than any real settings file is refused
// rather than risking the main thread's stack.
constexpr size_t kMaxNesting = 512;

bool nests_deeper_than(std::string_view json, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : json) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

struct SettingsText {
  bool exists = false;
  std::string text;
};

Result<SettingsText> read_settings_text(const std::string& path) {
  auto r = read_regular_file(path, ReadOptions{.max_bytes = kMaxSettingsBytes});
  if (!r) {
    if (r.error().kind == ReadFailure::Kind::NotFound) return SettingsText{};
    return err("read " + path + ": " + r.error().text());
  }
  if (!text::is_valid_utf8(*r)) return err("read " + path + ": stream did not contain valid UTF-8");
  return SettingsText{true, std::move(*r)};
}

// `exact`: the value will be written back, so a number that would change on the way is refused.
Result<Json> read_settings_json(std::string_view raw, const std::string& path, bool exact) {
  const std::string_view trimmed = text::trim(raw);
  if (trimmed.empty()) return Json::object();
  if (nests_deeper_than(trimmed, kMaxNesting)) {
    return err(path + " nests deeper than " + std::to_string(kMaxNesting) + " levels; refusing to overwrite");
  }
  auto parsed = parse_json_bounded(trimmed, JsonReadRules{.exact_numbers = exact});
  if (parsed) return parsed;
  const std::string& why = parsed.error();
  if (why.starts_with(kInexactNumber)) {
    return err(path + " holds the number " + why.substr(kInexactNumber.size()) +
               ", which would not be written back exactly; refusing to overwrite");
  }
  return err(path + " is not valid JSON (" + why + "); refusing to overwrite");
}

Status write_settings_file(const std::string& path, const Json& root) {
  std::string out;
  try {
    out = root.dump(2);
  } catch (const Json::exception& e) {
    return err("write " + path + ": " + e.what());
  }
  // A new file gets 0600: agents keep tokens and environment values in these files.
  auto s = write_file_atomic(path, out, AtomicWriteOptions{.new_file_mode = 0600, .through_last_link = true});
  if (s || s.error().starts_with("rename into ")) return s;
  // "write <file>: <os error>", naming the file that could not be made (the temporary, or the place
  // a dangling link points at) when the writer names one.
  const std::string& e = s.error();
  for (std::string_view step : {"create ", "resolve link "}) {
    if (!e.starts_with(step)) continue;
    const auto sep = e.rfind(": ");
    if (sep != std::string::npos && sep > step.size()) return err("write " + e.substr(step.size()));
  }
  const auto sep = e.find(": ");
  return err("write " + path + ": " + (sep == std::string::npos ? e : e.substr(sep + 2)));
}

enum class Left { Untouched, Changed, Nothing };

// Takes this program's commands out of one element of an event: an entry with a `hooks` list, or a
// hook written flat. An entry whose every command was ours goes with them; anything else stays whole.
Left strip_element(Json& element, const AgentHookSpec& agent) {
  if (!element.is_object()) return Left::Untouched;
  if (is_own_hook(element, agent)) return Left::Nothing;
  const auto hooks = element.find("hooks");
  if (hooks == element.end() || !hooks->is_array()) return Left::Untouched;
  bool removed = false;
  for (auto it = hooks->begin(); it != hooks->end();) {
    if (is_own_hook(*it, agent)) {
      it = hooks->erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (!removed) return Left::Untouched;
  return hooks->empty() ? Left::Nothing : Left::Changed;
}

// The same for an event's value, a list of elements or one element on its own. An event left with
// nothing is removed, or emptied in place when an entry is about to be added to it. Answers whether
// anything changed.
bool strip_event(Json& hooks, const std::string& event, const AgentHookSpec& agent, bool remove_emptied) {
  const auto it = hooks.find(event);
  if (it == hooks.end()) return false;
  Json& value = *it;
  if (!value.is_array()) {
    const Left left = strip_element(value, agent);
    if (left == Left::Nothing) {
      if (remove_emptied) hooks.erase(event);
      else value = Json::array();
    }
    return left != Left::Untouched;
  }
  bool changed = false;
  for (auto e = value.begin(); e != value.end();) {
    const Left left = strip_element(*e, agent);
    if (left != Left::Untouched) changed = true;
    if (left == Left::Nothing) {
      e = value.erase(e);
    } else {
      ++e;
    }
  }
  if (changed && value.empty() && remove_emptied) hooks.erase(event);
  return changed;
}

Json hook_entry(const AgentHookSpec& agent, std::string_view status) {
  Json hook = Json::object();
  hook["command"] = hook_command(agent, status);
  hook["type"] = "command";
  Json list = Json::array();
  list.push_back(std::move(hook));
  Json entry = Json::object();
  entry["hooks"] = std::move(list);
  if (agent.adds_matcher) entry["matcher"] = "*";
  return entry;
}

}  // namespace

std::span<const AgentHookSpec> agent_hook_table() { return kTable; }

const AgentHookSpec* find_agent(std::string_view name) {
  for (const auto& a : kTable) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

std::string hook_command(const AgentHookSpec& agent, std::string_view status) {
  // The escapes are for the shell's printf; the JSON escapes in claude's form are for claude.
  if (agent.stdout_form) {
    return R"([ -n "$ORVEM_TERMINAL" ] && printf '{"terminalSequence":"\\u001b]777;notify;Orvem;)" +
           std::string(status) + R"(\\u0007"}' || true)";
  }
  return R"([ -n "$ORVEM_TERMINAL" ] && printf '\033]777;notify;Orvem;)" + std::string(agent.name) + ";" +
         std::string(status) + R"(\007' > /dev/tty; printf '{}')";
}

std::string status_marker(const AgentHookSpec& agent, std::string_view status) {
  if (agent.stdout_form) return "notify;Orvem;" + std::string(status);
  return "notify;Orvem;" + std::string(agent.name) + ";" + std::string(status);
}

bool is_own_hook(const Json& hook, const AgentHookSpec& agent) {
  if (!hook.is_object()) return false;
  const auto cmd = hook.find("command");
  if (cmd == hook.end() || !cmd->is_string()) return false;
  const auto& text = cmd->get_ref<const std::string&>();
  return std::any_of(agent.events.begin(), agent.events.end(),
                     [&](const HookEvent& ev) { return text == hook_command(agent, ev.status); });
}

Status add_hooks(Json& root, const AgentHookSpec& agent) {
  const auto found = root.find("hooks");
  if (found != root.end() && !found->is_null() && !found->is_object()) {
    return err("its \"hooks\" member is not an object");
  }
  Json& hooks = root["hooks"];
  if (hooks.is_null()) hooks = Json::object();
  for (const auto& ev : agent.events) {
    const std::string event(ev.event);
    strip_event(hooks, event, agent, false);
    Json& value = hooks[event];
    if (value.is_null()) {
      value = Json::array();
    } else if (!value.is_array()) {
      // One entry given on its own: it stays, first in the list ours joins.
      Json list = Json::array();
      list.push_back(std::move(value));
      value = std::move(list);
    }
    value.push_back(hook_entry(agent, ev.status));
  }
  return ok_status();
}

bool remove_hooks(Json& root, const AgentHookSpec& agent) {
  const auto hooks = root.find("hooks");
  if (hooks == root.end() || !hooks->is_object()) return false;
  bool changed = false;
  for (const auto& ev : agent.events) {
    if (strip_event(*hooks, std::string(ev.event), agent, true)) changed = true;
  }
  if (changed && hooks->empty()) root.erase("hooks");
  return changed;
}

bool hooks_present(std::string_view settings_text, const AgentHookSpec& agent) {
  return std::all_of(agent.events.begin(), agent.events.end(), [&](const HookEvent& ev) {
    return settings_text.find(status_marker(agent, ev.status)) != std::string_view::npos;
  });
}

Result<std::string> agent_settings_path(const AgentHookSpec& agent) {
  auto home = host::home_dir();
  if (!home) return err("could not resolve home dir");
  std::string base = *home;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base != "/") base += '/';
  return base + std::string(agent.folder) + "/" + std::string(agent.settings_file);
}

Status enable_hooks(std::string_view name) {
  const AgentHookSpec* agent = find_agent(name);
  if (!agent) return err("unknown agent " + std::string(name));
  auto path = agent_settings_path(*agent);
  if (!path) return std::move(path).take_error();
  const std::string folder = paths::parent(*path);
  if (auto made = host::make_dirs(folder, 0777); !made) return err("create " + folder + ": " + made.error());
  auto text = read_settings_text(*path);
  if (!text) return std::move(text).take_error();
  auto root = read_settings_json(text->text, *path, true);
  if (!root) return std::move(root).take_error();
  // Only an object can take our member; anything else is the user's and stays as it is.
  if (!root->is_object()) return err(*path + " does not hold a JSON object; refusing to overwrite");
  if (auto added = add_hooks(*root, *agent); !added) return err(*path + ": " + added.error() + "; refusing to overwrite");
  return write_settings_file(*path, *root);
}

Status disable_hooks(std::string_view name) {
  const AgentHookSpec* agent = find_agent(name);
  if (!agent) return err("unknown agent " + std::string(name));
  auto path = agent_settings_path(*agent);
  if (!path) return std::move(path).take_error();
  auto text = read_settings_text(*path);
  if (!text) return std::move(text).take_error();
  if (!text->exists) return ok_status();
  auto exact = read_settings_json(text->text, *path, true);
  auto root = exact;
  if (!exact) {
    // A number that would change on the way back matters only when the file is to be rewritten.
    root = read_settings_json(text->text, *path, false);
    if (!root) return std::move(exact).take_error();
  }
  // No entry of ours can live in anything but an object: nothing to remove, nothing to rewrite.
  if (!root->is_object()) return ok_status();
  // Without a command of ours the file stays as the user wrote it, byte for byte.
  if (!remove_hooks(*root, *agent)) return ok_status();
  if (!exact) return std::move(exact).take_error();
  return write_settings_file(*path, *root);
}

bool hooks_status(std::string_view name) {
  const AgentHookSpec* agent = find_agent(name);
  if (!agent) return false;
  auto path = agent_settings_path(*agent);
  if (!path) return false;
  auto text = read_settings_text(*path);
  if (!text || !text->exists) return false;
  return hooks_present(text->text, *agent);
}

}  // namespace orvem::agent
