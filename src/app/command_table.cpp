#include "app/command_table.h"

#include <optional>
#include <string>

#include "app/shell_commands.h"
#include "core/json_messages.h"
#include "host/args.h"
#include "modules/workspace/commands.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::app {

namespace {

using M = Mode;

// Handlers are filled in by the areas that own them.
constexpr CommandSpec kCommands[] = {
    // Application shell
    {"workspace_current_dir", M::Task, "", &workspace_current_dir},
    {"get_launch_dir", M::Main, "", &get_launch_dir},
    {"open_settings_window", M::Task, "tab:text?", &open_settings_window},
    {"workspace_authorize", M::Task, "path:text,workspace:workspace", &workspace::cmd_workspace_authorize},
    {"wsl_list_distros", M::Task, "", &workspace::cmd_wsl_list_distros},
    {"wsl_default_distro", M::Task, "", &workspace::cmd_wsl_default_distro},
    {"wsl_home", M::Main, "distro:text", &workspace::cmd_wsl_home},
    // Terminals
    {"pty_open", M::Task,
     "cols:u16,rows:u16,cwd:text?,workspace:workspace,blocks:bool?,shell:text?,onData:channel,onExit:channel",
     nullptr},
    {"pty_write", M::Main, "x-pty-id:raw", nullptr},
    {"pty_resize", M::Main, "id:u32,cols:u16,rows:u16", nullptr},
    {"pty_close", M::Main, "id:u32", nullptr},
    {"pty_close_all", M::Main, "", nullptr},
    {"pty_has_foreground_job", M::Main, "id:u32", nullptr},
    {"pty_has_foreground_process", M::Main, "id:u32", nullptr},
    {"pty_shell_name", M::Main, "", nullptr},
    {"pty_list_shells", M::Main, "", nullptr},
    // Shell commands, background jobs and history
    {"shell_run_command", M::Task, "command:text,cwd:text?,timeoutSecs:int?,workspace:workspace", nullptr},
    {"shell_session_open", M::Main, "cwd:text?,workspace:workspace", nullptr},
    {"shell_session_run", M::Task, "id:u32,command:text,cwd:text?,timeoutSecs:int?,workspace:workspace", nullptr},
    {"shell_session_close", M::Main, "id:u32", nullptr},
    {"shell_bg_spawn", M::Main, "command:text,cwd:text?,workspace:workspace", nullptr},
    {"shell_bg_list", M::Main, "", nullptr},
    {"shell_bg_logs", M::Main, "handle:u32,sinceOffset:int?", nullptr},
    {"shell_bg_kill", M::Main, "handle:u32", nullptr},
    {"history_suggest", M::Main, "line:text", nullptr},
    {"history_record", M::Main, "command:text", nullptr},
    {"history_list", M::Main, "query:text,limit:int?", nullptr},
    {"history_commands", M::Main, "prefix:text,limit:int?", nullptr},
    // Project files
    {"fs_read_dir", M::Main, "path:text,showHidden:bool,gitDecorations:bool?,workspace:workspace", nullptr},
    {"list_subdirs", M::Main, "path:text,showHidden:bool,workspace:workspace", nullptr},
    {"fs_stat", M::Main, "path:text,workspace:workspace", nullptr},
    {"fs_read_file", M::Main, "path:text,workspace:workspace", nullptr},
    {"fs_write_file", M::Main, "path:text,content:text,workspace:workspace,source:text?", nullptr},
    {"fs_read_image_base64", M::Main, "path:text", nullptr},
    {"fs_write_temp_image", M::Main, "base64:text,mediaType:text", nullptr},
    {"fs_canonicalize", M::Main, "path:text,workspace:workspace", nullptr},
    {"fs_create_dir", M::Main, "path:text,workspace:workspace", nullptr},
    {"fs_create_file", M::Main, "path:text,workspace:workspace", nullptr},
    {"fs_rename", M::Main, "from:text,to:text,workspace:workspace", nullptr},
    {"fs_copy", M::Main, "sources:texts,destDir:text,workspace:workspace", nullptr},
    {"fs_delete", M::Main, "path:text,workspace:workspace", nullptr},
    {"fs_list_files", M::Main, "root:text,limit:int?,maxDepth:int?,workspace:workspace,showHidden:bool?", nullptr},
    {"fs_search", M::Main, "root:text,query:text,limit:int?,workspace:workspace,showHidden:bool?", nullptr},
    {"fs_glob", M::Main, "pattern:text,root:text,maxResults:int?,workspace:workspace", nullptr},
    {"fs_grep", M::Main,
     "pattern:text,root:text,glob:texts?,caseInsensitive:bool?,maxResults:int?,workspace:workspace", nullptr},
    {"fs_grep_interactive", M::Main, "pattern:text,root:text,maxResults:int?,workspace:workspace", nullptr},
    {"fs_watch_add", M::Main, "paths:texts,workspace:workspace", nullptr},
    {"fs_watch_remove", M::Main, "paths:texts,workspace:workspace", nullptr},
    // Source control
    {"git_resolve_repo", M::Task, "cwd:text,workspace:workspace", nullptr},
    {"git_panel_snapshot", M::Task, "cwd:text,workspace:workspace", nullptr},
    {"git_status", M::Task, "repoRoot:text,workspace:workspace", nullptr},
    {"git_diff", M::Task, "repoRoot:text,path:text?,staged:bool,workspace:workspace", nullptr},
    {"git_diff_content", M::Task, "repoRoot:text,path:text,staged:bool,originalPath:text?,workspace:workspace",
     nullptr},
    {"git_show_image_base64", M::Task, "repoRoot:text,spec:text,workspace:workspace", nullptr},
    {"git_stage", M::Task, "repoRoot:text,paths:texts,workspace:workspace", nullptr},
    {"git_unstage", M::Task, "repoRoot:text,paths:texts,workspace:workspace", nullptr},
    {"git_discard", M::Task, "repoRoot:text,entries:records,workspace:workspace", nullptr},
    {"git_resolve_conflict", M::Task, "repoRoot:text,path:text,content:text,workspace:workspace", nullptr},
    {"git_commit", M::Task, "repoRoot:text,message:text,workspace:workspace", nullptr},
    {"git_fetch", M::Task, "repoRoot:text,workspace:workspace", nullptr},
    {"git_stash_push", M::Task, "repoRoot:text,workspace:workspace", nullptr},
    {"git_stash_pop", M::Task, "repoRoot:text,workspace:workspace", nullptr},
    {"git_pull_ff_only", M::Task, "repoRoot:text,workspace:workspace", nullptr},
    {"git_push", M::Task, "repoRoot:text,workspace:workspace", nullptr},
    {"git_log", M::Task, "repoRoot:text,limit:u32?,beforeSha:text?,workspace:workspace", nullptr},
    {"git_show_commit", M::Task, "repoRoot:text,sha:text,workspace:workspace", nullptr},
    {"git_commit_files", M::Task, "repoRoot:text,sha:text,workspace:workspace", nullptr},
    {"git_commit_file_diff", M::Task, "repoRoot:text,sha:text,path:text,originalPath:text?,workspace:workspace",
     nullptr},
    {"git_remote_url", M::Task, "repoRoot:text,name:text?,workspace:workspace", nullptr},
    {"git_list_branches", M::Task, "repoRoot:text,workspace:workspace", nullptr},
    {"git_checkout_branch", M::Task, "repoRoot:text,branch:text,workspace:workspace", nullptr},
    // Language servers
    {"lsp_detect", M::Task, "command:text", nullptr},
    {"lsp_host_pid", M::Main, "", nullptr},
    {"lsp_spawn", M::Task,
     "command:text,args:texts,env:map,root:text,maxRssMb:int?,workspace:workspace,onMessage:channel,onExit:channel",
     nullptr},
    {"lsp_resolve_root", M::Task, "path:text,markers:texts", nullptr},
    {"lsp_send", M::Task, "id:u32,message:text", nullptr},
    {"lsp_kill", M::Main, "id:u32", nullptr},
    // AI agents, providers and credentials
    {"claude_code_detect", M::Task, "", nullptr},
    {"claude_login", M::Task, "onEvent:channel", nullptr},
    {"claude_login_submit_code", M::Task, "code:text", nullptr},
    {"claude_logout", M::Task, "", nullptr},
    {"claude_chat_send", M::Task,
     "id:text,prompt:text,cwd:text?,resume:text?,model:text?,appendSystem:text?,terminalSnapshot:text?,"
     "onEvent:channel",
     nullptr},
    {"claude_chat_cancel", M::Main, "id:text", nullptr},
    {"claude_mcp_add", M::Task, "input:record", nullptr},
    {"claude_plugins_list", M::Task, "", nullptr},
    {"claude_plugin_set_enabled", M::Task, "plugin:text,enabled:bool", nullptr},
    {"claude_marketplaces_list", M::Task, "", nullptr},
    {"claude_marketplace_add", M::Task, "source:text", nullptr},
    {"claude_marketplace_remove", M::Task, "name:text", nullptr},
    {"agent_enable_hooks", M::Main, "agent:text", nullptr},
    {"agent_disable_hooks", M::Main, "agent:text", nullptr},
    {"agent_hooks_status", M::Main, "agent:text", nullptr},
    {"skills_list", M::Main, "", nullptr},
    {"skills_read", M::Main, "path:text", nullptr},
    {"secrets_get", M::Task, "service:text,account:text", nullptr},
    {"secrets_set", M::Task, "service:text,account:text,password:text", nullptr},
    {"secrets_delete", M::Task, "service:text,account:text", nullptr},
    {"secrets_get_all", M::Task, "service:text,accounts:texts", nullptr},
    {"ai_http_request", M::Task, "url:text,method:text,headers:map,body:bytes,allowPrivateNetwork:bool?", nullptr},
    {"ai_http_stream", M::Task,
     "url:text,method:text,headers:map,body:bytes,allowPrivateNetwork:bool?,onEvent:channel", nullptr},
    {"lm_ping", M::Task, "baseUrl:text", nullptr},
    // Voice input
    {"stt_model_states", M::Main, "", nullptr},
    {"stt_model_state", M::Main, "model:text", nullptr},
    {"stt_download_model", M::Task, "model:text", nullptr},
    {"stt_delete_model", M::Main, "model:text", nullptr},
    {"stt_start_recording", M::Main, "", nullptr},
    {"stt_cancel_recording", M::Main, "", nullptr},
    {"stt_stop_and_transcribe", M::Task, "model:text,language:text?", nullptr},
};

std::optional<std::string> read_one(const host::Args& a, std::string_view key, std::string_view kind) {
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
  if (kind == "record" || kind == "records") {
    // A present value of the right outer shape; its fields are the owner's to read.
    auto v = a.required(key);
    if (!v) return v.error();
    const bool want_array = kind == "records";
    if (want_array ? !(*v)->is_array() : !(*v)->is_object()) {
      return a.frame(key, jsonmsg::invalid_type(**v, want_array ? jsonmsg::kSeq : "a map"));
    }
    return std::nullopt;
  }
  if (kind == "raw") {
    // The raw-body command reads its header and body itself.
    return std::nullopt;
  }
  return "unknown argument kind " + std::string(kind);
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  // Names are 7 to 26 bytes long; anything else is unknown without a look at the table.
  if (name.size() < 7 || name.size() > 26) return nullptr;
  for (const auto& c : kCommands) {
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

std::optional<std::string> read_declared_args(const CommandSpec& spec, const host::Request& req) {
  const host::Args a(req);
  std::string_view rest = spec.args;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const auto colon = item.find(':');
    if (auto e = read_one(a, item.substr(0, colon), item.substr(colon + 1))) return e;
  }
  return std::nullopt;
}

}  // namespace orvem::app
