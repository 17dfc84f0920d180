#include "modules/agent/hooks.h"

#include <algorithm>

#include "core/atomic_file.h"
#include "core/file_read.h"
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

// Every version of this program marked its commands with one of these.
constexpr std::string_view kOwnMarkers[] = {"notify;Orvem;", "orvem;notify", "__orvem_notify"};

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

Result<Json> read_settings_json(std::string_view raw, const std::string& path) {
  const std::string_view trimmed = text::trim(raw);
  if (trimmed.empty()) return Json::object();
  if (nests_deeper_than(trimmed, kMaxNesting)) {
    return err(path + " nests deeper than " + std::to_string(kMaxNesting) + " levels; refusing to overwrite");
  }
  try {
    return Json::parse(trimmed);
  } catch (const Json::parse_error& e) {
    std::string_view msg = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    if (const auto close = msg.find("] "); msg.starts_with("[json.exception") && close != std::string_view::npos) {
      msg.remove_prefix(close + 2);
    }
    return err(path + " is not valid JSON (" + std::string(msg) + "); refusing to overwrite");
  }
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
  return err("write " + path + ": " + s.error());
}

// Drops our own entries and the ones no agent could run; the rest keep their order.
void prune_event(Json& entries) {
  Json kept = Json::array();
  for (auto& e : entries) {
    if (is_usable_entry(e) && !has_notify_hook(e)) kept.push_back(std::move(e));
  }
  entries = std::move(kept);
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

bool has_notify_hook(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto hooks = entry.find("hooks");
  if (hooks == entry.end() || !hooks->is_array()) return false;
  return std::any_of(hooks->begin(), hooks->end(), [](const Json& h) {
    if (!h.is_object()) return false;
    const auto cmd = h.find("command");
    if (cmd == h.end() || !cmd->is_string()) return false;
    const auto& text = cmd->get_ref<const std::string&>();
    return std::any_of(std::begin(kOwnMarkers), std::end(kOwnMarkers),
                       [&](std::string_view m) { return text.find(m) != std::string::npos; });
  });
}

bool is_usable_entry(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto hooks = entry.find("hooks");
  return hooks != entry.end() && hooks->is_array() && !hooks->empty();
}

void add_hooks(Json& root, const AgentHookSpec& agent) {
  Json& hooks = root["hooks"];
  if (!hooks.is_object()) hooks = Json::object();
  for (const auto& ev : agent.events) {
    Json& entries = hooks[std::string(ev.event)];
    if (!entries.is_array()) entries = Json::array();
    prune_event(entries);
    entries.push_back(hook_entry(agent, ev.status));
  }
}

void remove_hooks(Json& root, const AgentHookSpec& agent) {
  const auto hooks = root.find("hooks");
  if (hooks == root.end() || !hooks->is_object()) return;
  for (const auto& ev : agent.events) {
    const std::string key(ev.event);
    const auto entries = hooks->find(key);
    if (entries == hooks->end() || !entries->is_array()) continue;
    prune_event(*entries);
    if (entries->empty()) hooks->erase(key);
  }
  if (hooks->empty()) root.erase("hooks");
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
  auto root = read_settings_json(text->text, *path);
  if (!root) return std::move(root).take_error();
  // Only an object can take our member; anything else is the user's and stays as it is.
  if (!root->is_object()) return err(*path + " does not hold a JSON object; refusing to overwrite");
  add_hooks(*root, *agent);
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
  auto root = read_settings_json(text->text, *path);
  if (!root) return std::move(root).take_error();
  // No entry of ours can live in anything but an object: nothing to remove, nothing to rewrite.
  if (!root->is_object()) return ok_status();
  remove_hooks(*root, *agent);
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
