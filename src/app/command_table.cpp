/*
 * Holds the fixed table of commands, each with a mode and an argument spec, and connects it to the
 * handlers that the program's areas contribute. check_bindings requires every table entry to be
 * bound exactly once. HandlerTable runs it when handler_for is first called, stops through fatal
 * on a mismatch, and then stores each handler at its spec's index. read_declared_args walks a
 * spec's "name:kind" list and reads each argument through host::Args, returning only the first
 * error message. find_command is the name lookup that binding and checking share.
 */
#include "app/command_table.h"

#include <optional>
#include <vector>
#include <string>

#include "app/desktop_commands.h"
#include "app/shell_commands.h"
#include "core/fatal.h"
#include "core/json_messages.h"
#include "host/args.h"
#include "modules/workspace/workspace_env.h"
#include "modules/workspace/handlers.h"
#include "modules/pty/handlers.h"
#include "modules/shell/handlers.h"
#include "modules/history/handlers.h"
#include "modules/fs/handlers.h"
#include "modules/git/handlers.h"
#include "modules/lsp/handlers.h"
#include "modules/claude/handlers.h"
#include "modules/secrets/handlers.h"
#include "modules/stt/handlers.h"
#include "modules/net/handlers.h"
#include "modules/agent/handlers.h"
#include "modules/skills/handlers.h"

namespace orvem::app {

namespace {

using M = Mode;

// Handlers are filled in by the areas that own them.
constexpr CommandSpec kCommands[] = {
    // Application shell
    {"workspace_current_dir", M::Task, ""},
    {"get_launch_dir", M::Main, ""},
    {"open_settings_window", M::Task, "tab:text?"},
    {"workspace_authorize", M::Task, "path:text,workspace:workspace"},
    {"workspace_trust", M::Task, "path:text,trusted:bool"},
    {"workspace_trust_state", M::Task, "path:text?"},
    {"wsl_list_distros", M::Task, ""},
    {"wsl_default_distro", M::Task, ""},
    {"wsl_home", M::Main, "distro:text"},
    {"clipboard_read_text", M::Task, "primary:bool?"},
    {"clipboard_set_primary", M::Main, "text:text"},
    {"window_guard_close", M::Main, "on:bool"},
    // Terminals
    {"pty_open", M::Task,
     "cols:u16,rows:u16,cwd:text?,workspace:workspace,blocks:bool?,shell:text?,onData:channel,onExit:channel"},
    {"pty_write", M::Main, "x-pty-id:raw"},
    {"pty_resize", M::Main, "id:u32,cols:u16,rows:u16"},
    {"pty_close", M::Main, "id:u32"},
    {"pty_close_all", M::Main, ""},
    {"pty_has_foreground_job", M::Main, "id:u32"},
    {"pty_has_foreground_process", M::Main, "id:u32"},
    {"pty_shell_name", M::Main, ""},
    {"pty_list_shells", M::Main, ""},
    // Shell commands, background jobs and history
    {"shell_run_command", M::Task, "command:text,cwd:text?,timeoutSecs:int?,workspace:workspace"},
    {"shell_session_open", M::Main, "cwd:text?,workspace:workspace"},
    {"shell_session_run", M::Task, "id:u32,command:text,cwd:text?,timeoutSecs:int?,workspace:workspace"},
    {"shell_session_close", M::Main, "id:u32"},
    {"shell_bg_spawn", M::Main, "command:text,cwd:text?,workspace:workspace"},
    {"shell_bg_list", M::Main, ""},
    {"shell_bg_logs", M::Main, "handle:u32,sinceOffset:int?"},
    {"shell_bg_kill", M::Main, "handle:u32"},
    {"history_suggest", M::Main, "line:text"},
    {"history_record", M::Main, "command:text"},
    {"history_list", M::Main, "query:text,limit:int?"},
    {"history_commands", M::Main, "prefix:text,limit:int?"},
    // Project files
    {"fs_read_dir", M::Main, "path:text,showHidden:bool,gitDecorations:bool?,workspace:workspace"},
    {"list_subdirs", M::Main, "path:text,showHidden:bool,workspace:workspace"},
    {"fs_stat", M::Main, "path:text,workspace:workspace"},
    {"fs_read_file", M::Main, "path:text,workspace:workspace"},
    {"fs_write_file", M::Main, "path:text,content:text,workspace:workspace,source:text?"},
    {"fs_read_image_base64", M::Main, "path:text"},
    {"fs_write_temp_image", M::Main, "base64:text,mediaType:text"},
    {"fs_canonicalize", M::Main, "path:text,workspace:workspace"},
    {"fs_create_dir", M::Main, "path:text,workspace:workspace"},
    {"fs_create_file", M::Main, "path:text,workspace:workspace"},
    {"fs_rename", M::Main, "from:text,to:text,workspace:workspace"},
    {"fs_copy", M::Main, "sources:texts,destDir:text,workspace:workspace"},
    {"fs_delete", M::Main, "path:text,workspace:workspace"},
    {"fs_list_files", M::Main, "root:text,limit:int?,maxDepth:int?,workspace:workspace,showHidden:bool?"},
    {"fs_search", M::Main, "root:text,query:text,limit:int?,workspace:workspace,showHidden:bool?"},
    {"fs_glob", M::Main, "pattern:text,root:text,maxResults:int?,workspace:workspace"},
    {"fs_grep", M::Main,
     "pattern:text,root:text,glob:texts?,caseInsensitive:bool?,maxResults:int?,workspace:workspace"},
    {"fs_grep_interactive", M::Main, "pattern:text,root:text,maxResults:int?,workspace:workspace"},
    {"fs_watch_add", M::Main, "paths:texts,workspace:workspace"},
    {"fs_watch_remove", M::Main, "paths:texts,workspace:workspace"},
    // Source control
    {"git_resolve_repo", M::Task, "cwd:text,workspace:workspace"},
    {"git_panel_snapshot", M::Task, "cwd:text,workspace:workspace"},
    {"git_status", M::Task, "repoRoot:text,workspace:workspace"},
    {"git_diff", M::Task, "repoRoot:text,path:text?,staged:bool,workspace:workspace"},
    {"git_diff_content", M::Task, "repoRoot:text,path:text,staged:bool,originalPath:text?,workspace:workspace"},
    {"git_show_image_base64", M::Task, "repoRoot:text,spec:text,workspace:workspace"},
    {"git_stage", M::Task, "repoRoot:text,paths:texts,workspace:workspace"},
    {"git_unstage", M::Task, "repoRoot:text,paths:texts,workspace:workspace"},
    {"git_discard", M::Task, "repoRoot:text,entries:records=DiscardEntry,workspace:workspace"},
    {"git_resolve_conflict", M::Task, "repoRoot:text,path:text,content:text,workspace:workspace"},
    {"git_commit", M::Task, "repoRoot:text,message:text,workspace:workspace"},
    {"git_fetch", M::Task, "repoRoot:text,workspace:workspace"},
    {"git_stash_push", M::Task, "repoRoot:text,workspace:workspace"},
    {"git_stash_pop", M::Task, "repoRoot:text,workspace:workspace"},
    {"git_pull_ff_only", M::Task, "repoRoot:text,workspace:workspace"},
    {"git_push", M::Task, "repoRoot:text,workspace:workspace"},
    {"git_log", M::Task, "repoRoot:text,limit:u32?,beforeSha:text?,workspace:workspace"},
    {"git_show_commit", M::Task, "repoRoot:text,sha:text,workspace:workspace"},
    {"git_commit_files", M::Task, "repoRoot:text,sha:text,workspace:workspace"},
    {"git_commit_file_diff", M::Task, "repoRoot:text,sha:text,path:text,originalPath:text?,workspace:workspace"},
    {"git_remote_url", M::Task, "repoRoot:text,name:text?,workspace:workspace"},
    {"git_list_branches", M::Task, "repoRoot:text,workspace:workspace"},
    {"git_checkout_branch", M::Task, "repoRoot:text,branch:text,workspace:workspace"},
    // Language servers
    {"lsp_detect", M::Task, "command:text"},
    {"lsp_host_pid", M::Main, ""},
    {"lsp_spawn", M::Task,
     "command:text,args:texts,env:map,root:text,maxRssMb:int?,workspace:workspace,onMessage:channel,onExit:channel"},
    {"lsp_resolve_root", M::Task, "path:text,markers:texts"},
    {"lsp_send", M::Task, "id:u32,message:text"},
    {"lsp_kill", M::Main, "id:u32"},
    // AI agents, providers and credentials
    {"claude_code_detect", M::Task, ""},
    {"claude_login", M::Task, "onEvent:channel"},
    {"claude_login_submit_code", M::Task, "code:text"},
    {"claude_logout", M::Task, ""},
    {"claude_chat_send", M::Task,
     "id:text,prompt:text,cwd:text?,resume:text?,model:text?,appendSystem:text?,terminalSnapshot:text?,"
     "onEvent:channel"},
    {"claude_chat_cancel", M::Main, "id:text"},
    {"claude_mcp_add", M::Task, "input:record=McpAddInput"},
    {"claude_plugins_list", M::Task, ""},
    {"claude_plugin_set_enabled", M::Task, "plugin:text,enabled:bool"},
    {"claude_marketplaces_list", M::Task, ""},
    {"claude_marketplace_add", M::Task, "source:text"},
    {"claude_marketplace_remove", M::Task, "name:text"},
    {"agent_enable_hooks", M::Main, "agent:text"},
    {"agent_disable_hooks", M::Main, "agent:text"},
    {"agent_hooks_status", M::Main, "agent:text"},
    {"skills_list", M::Main, ""},
    {"skills_read", M::Main, "path:text"},
    {"secrets_get", M::Task, "service:text,account:text"},
    {"secrets_set", M::Task, "service:text,account:text,password:text"},
    {"secrets_delete", M::Task, "service:text,account:text"},
    {"secrets_get_all", M::Task, "service:text,accounts:texts"},
    {"ai_http_request", M::Task, "url:text,method:text,headers:map,body:bytes,allowPrivateNetwork:bool?"},
    {"ai_http_stream", M::Task,
     "url:text,method:text,headers:map,body:bytes,allowPrivateNetwork:bool?,onEvent:channel"},
    {"lm_ping", M::Task, "baseUrl:text"},
    // Voice input
    {"stt_model_states", M::Main, ""},
    {"stt_model_state", M::Main, "model:text"},
    {"stt_download_model", M::Task, "model:text"},
    {"stt_delete_model", M::Main, "model:text"},
    {"stt_start_recording", M::Main, ""},
    {"stt_cancel_recording", M::Main, ""},
    {"stt_stop_and_transcribe", M::Task, "model:text,language:text?"},
};

// Checks one argument by calling the host::Args reader its kind selects, and discards the value:
// the result is nullopt when the read succeeds, or else the reader's error. Optional kinds end in
// "?"; "int?" is read as an unsigned 64-bit value, and "workspace" ignores key and reads through
// read_workspace_arg.
std::optional<std::string> read_one(const host::Args& a, std::string_view key, std::string_view kind) {
  // Any reader result that tests true counts as success; otherwise its error becomes the message.
  auto check = [](const auto& r) -> std::optional<std::string> {
    if (r) return std::nullopt;
    return r.error();
  };
  if (kind == "text") return check(a.text(key));
  if (kind == "text?") return check(a.opt_text(key));
  if (kind == "u16") return check(a.u16(key));
  if (kind == "u32") return check(a.u32(key));
  if (kind == "u32?") return check(a.opt_u32(key));
  if (kind == "int?") return check(a.opt_u64(key));
  if (kind == "bool") return check(a.boolean(key));
  if (kind == "bool?") return check(a.opt_bool(key));
  if (kind == "texts") return check(a.texts(key));
  if (kind == "texts?") return check(a.opt_texts(key));
  if (kind == "map") return check(a.map(key));
  if (kind == "bytes") return check(a.bytes(key));
  if (kind == "channel") return check(a.channel(key));
  if (kind == "workspace") return check(workspace::read_workspace_arg(a));
  // Covers both "record=<Type>" and "records=<Type>". The type name is whatever follows the "=",
  // e.g. "McpAddInput" for claude_mcp_add.
  if (kind.starts_with("record")) {
    // A present value of the right outer shape; the record's fields are its owner's to read.
    const bool want_array = kind.starts_with("records=");
    const std::string_view record = kind.substr(kind.find('=') + 1);
    // Required in both forms, so a missing value fails before any shape check.
    auto v = a.required(key);
    if (!v) return v.error();
    // By default the span covers just this one value. For records it is pointed at the collected
    // array elements instead, which stay valid because all is not changed afterwards.
    const Json* items[1] = {*v};
    std::span<const Json* const> objects = items;
    std::vector<const Json*> all;
    if (want_array) {
      // A non-array value for records is a type error framed with the argument's key. An empty
      // array passes with nothing to check.
      if (!(*v)->is_array()) return a.frame(key, jsonmsg::invalid_type(**v, jsonmsg::kSeq));
      for (const auto& e : **v) all.push_back(&e);
      objects = all;
    }
    for (const Json* o : objects) {
      // Each object is checked against the named record type, and the first failing element ends
      // the check with its error framed by the key.
      auto r = jsonmsg::record_object(*o, record);
      if (!r) return a.frame(key, r.error());
    }
    return std::nullopt;
  }
  if (kind == "raw") {
    // The raw-body command reads its header and body itself.
    return std::nullopt;
  }
  // Any kind not handled above, such as a misspelt one in the table, comes back as this message
  // instead of being read.
  return "unknown argument kind " + std::string(kind);
}

}  // namespace

// A view over the static table. Its elements stay in place, which handler_for relies on when it
// turns a spec's address into an index.
std::span<const CommandSpec> command_table() { return kCommands; }

namespace {
// Handlers for commands bound in this layer. Each name must match a table entry exactly.
constexpr host::HandlerEntry kAppHandlers[] = {
    {"workspace_current_dir", &workspace_current_dir},
    {"get_launch_dir", &get_launch_dir},
    {"open_settings_window", &open_settings_window},
    {"clipboard_read_text", &clipboard_read_text},
    {"clipboard_set_primary", &clipboard_set_primary},
    {"window_guard_close", &window_guard_close},
};

// Every area's list of bindings. An area that adds commands adds its list here once.
std::vector<host::HandlerEntry> all_bindings() {
  // Order here does not affect binding, since each handler is placed by its table index. It only
  // decides which problem check_bindings meets first.
  const std::span<const host::HandlerEntry> lists[] = {
      kAppHandlers,           workspace::command_handlers(), pty::command_handlers(),
      shell::command_handlers(), history::command_handlers(), fs::command_handlers(),
      git::command_handlers(),   lsp::command_handlers(),     claude::command_handlers(),
      secrets::command_handlers(), stt::command_handlers(),   net::command_handlers(),
      agent::command_handlers(), skills::command_handlers(),
  };
  std::vector<host::HandlerEntry> all;
  for (auto list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

struct HandlerTable {
  // Indexed like kCommands and zero-initialized, so a slot stays null until a binding fills it.
  Handler by_index[std::size(kCommands)] = {};
  HandlerTable() {
    // A misspelt or doubled binding would leave a command silently unimplemented or bound twice:
    // that is a broken build, not something to run with.
    if (auto problem = check_bindings(all_bindings())) fatal(*problem);
    // Relies on the check above having passed: every name is then found, the pointer difference is
    // a valid index, and every slot is filled. all_bindings is rebuilt here a second time.
    for (const auto& e : all_bindings()) by_index[find_command(e.name) - kCommands] = e.handler;
  }
};
}  // namespace

// Returns a freshly built copy of the combined list on each call.
std::vector<host::HandlerEntry> command_bindings() { return all_bindings(); }

// For each binding in turn it reports an unknown name, a null handler or a second binding of the
// same command. After all bindings it reports the first unbound entry in table order, so an empty
// list fails on "workspace_current_dir".
std::optional<std::string> check_bindings(std::span<const host::HandlerEntry> bindings) {
  std::vector<bool> bound(std::size(kCommands), false);
  for (const auto& e : bindings) {
    const CommandSpec* spec = find_command(e.name);
    if (!spec) return "handler bound to `" + std::string(e.name) + "`, which is no command of the table";
    if (!e.handler) return "null handler bound to `" + std::string(e.name) + "`";
    // spec points into kCommands, so the difference is its position there.
    const size_t index = static_cast<size_t>(spec - kCommands);
    if (bound[index]) return "command `" + std::string(e.name) + "` is bound twice";
    bound[index] = true;
  }
  for (size_t i = 0; i < std::size(kCommands); ++i) {
    if (!bound[i]) return "command `" + std::string(kCommands[i].name) + "` has no handler";
  }
  return std::nullopt;
}

// spec must be an element of kCommands, obtained from command_table or find_command; a copy would
// give a meaningless index. The static table is built on the first call, and that build runs
// check_bindings.
Handler handler_for(const CommandSpec& spec) {
  static const HandlerTable table;
  return table.by_index[&spec - kCommands];
}

const CommandSpec* find_command(std::string_view name) {
  // Names are 7 to 26 bytes long; anything else is unknown without a look at the table.
  if (name.size() < 7 || name.size() > 26) return nullptr;
  // Linear scan, with sizes compared first to skip most string comparisons. A name added to the
  // table outside the length filter above would never be found, so check_bindings would reject its
  // binding.
  for (const auto& c : kCommands) {
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

// Checks a spec's declared arguments in order and returns the first failure's message, or nullopt
// when all read. An empty spec, like get_launch_dir's, reads nothing.
std::optional<std::string> read_declared_args(const CommandSpec& spec, const host::Request& req) {
  const host::Args a(req);
  std::string_view rest = spec.args;
  while (!rest.empty()) {
    // Items are split at commas, then each at its first colon: "id:u32,cols:u16" gives
    // ("id","u32") and then ("cols","u16"), and "entries:records=DiscardEntry" keeps
    // "records=DiscardEntry" as the kind.
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    // The last item has no comma after it, so rest becomes empty and the loop ends.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const auto colon = item.find(':');
    if (auto e = read_one(a, item.substr(0, colon), item.substr(colon + 1))) return e;
  }
  return std::nullopt;
}

}  // namespace orvem::app
