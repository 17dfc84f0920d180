// Hooks that make outside coding agents (claude, codex, gemini) report their activity to the terminal.
//
// Each agent runs commands of its own at points of its work; the entries written here run a command
// that prints an OSC 777 notification ("notify;Orvem;...") when the agent runs inside one of our
// terminals (ORVEM_TERMINAL set), which the terminal's agent-signal parser turns into events. The
// settings files belong to the agents: they are rewritten atomically, keep their mode, their links and
// the order of everything else in them, and are never touched when they do not hold a JSON object or
// hold a number that would not be written back exactly. Any failure is an error value.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace orvem::agent {

struct HookEvent {
  std::string_view event;   // the agent's name for the moment the hook runs
  std::string_view status;  // "working", "attention" or "finished"
};

struct AgentHookSpec {
  std::string_view name;
  std::string_view folder;         // under the home directory
  std::string_view settings_file;  // inside `folder`
  std::array<HookEvent, 3> events;  // working, attention, finished
  bool adds_matcher;
  // claude takes the sequence from the hook's JSON answer; the others get it on /dev/tty.
  bool stdout_form;
};

std::span<const AgentHookSpec> agent_hook_table();
// Exact, case-sensitive; none for another name.
const AgentHookSpec* find_agent(std::string_view name);

// The shell command of one hook entry.
std::string hook_command(const AgentHookSpec& agent, std::string_view status);
// What the settings text holds once the hook of `status` is installed.
std::string status_marker(const AgentHookSpec& agent, std::string_view status);

// A hook object that runs one of the commands this program installs for `agent`, compared exactly:
// a user's command that merely mentions our text is the user's.
bool is_own_hook(const Json& hook, const AgentHookSpec& agent);

// Edits of a settings root that is an object. Both take this program's own hook commands out of the
// agent's three events, with an entry that held nothing else; the user's entries and commands stay
// whole, in place and in any form the agents accept (an entry with a `hooks` list, a hook written
// flat in the event's list, one entry given without a list). Adding then appends a fresh entry to
// each event; it fails, changing nothing, when `hooks` is there but not an object. Removing answers
// whether anything changed.
Status add_hooks(Json& root, const AgentHookSpec& agent);
bool remove_hooks(Json& root, const AgentHookSpec& agent);

// Whether the settings text holds the markers of all three hooks (a plain substring test).
bool hooks_present(std::string_view settings_text, const AgentHookSpec& agent);

// ~/<folder>/<settings file>; "could not resolve home dir" without a home directory.
Result<std::string> agent_settings_path(const AgentHookSpec& agent);

// The commands. Settings files larger than this are refused as unreadable.
inline constexpr uint64_t kMaxSettingsBytes = 4u << 20;
Status enable_hooks(std::string_view agent);
Status disable_hooks(std::string_view agent);
bool hooks_status(std::string_view agent);

}  // namespace orvem::agent
