/*
 * Serves the page's eight shell commands. Each handler reads its arguments in a fixed order and
 * answers with the first parse or check error it meets. One-shot and session runs can block for
 * the whole time-out, so their work goes to reply_from_own_thread, which replies from its own
 * thread; the other handlers reply on the calling thread. Sessions are looked up in ShellState
 * under sessions_mu, with a shared lock for a run and an exclusive one for a close. The background
 * job commands pass their parsed arguments to the functions of background.h.
 */
#include "modules/shell/handlers.h"

#include <chrono>

#include "core/text.h"
#include "host/args.h"
#include "host/reply.h"
#include "modules/shell/background.h"
#include "core/thread.h"
#include "modules/shell/run.h"
#include "modules/shell/session.h"
#include "modules/shell/state.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::shell {

namespace {

using workspace::WorkspaceRegistry;

// Runs `work` on a thread of its own and replies from there, so a run of up to five minutes never
// holds one of the runtime's workers. A thread that ends without a result rejects the call the way a
// closed channel would.
template <typename Work>
void reply_from_own_thread(host::Request& req, Work work) {
  // The responder moves into the thread's closure, so the handler must not reply through `req`
  // after this call.
  spawn_detached("", [responder = std::move(req.responder), work = std::move(work)]() mutable {
    try {
      // An error result rejects with its own message, and an exception of any kind falls to the
      // catch below.
      auto r = work();
      if (r) {
        responder.resolve(r->to_json());
      } else {
        responder.reject(r.error());
      }
    } catch (...) {
      responder.reject("receiving on a closed channel");
    }
  });
}

void cmd_shell_run_command(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto command = a.text("command");
  if (!command) return host::reply_error(req, command.error());
  auto cwd = a.opt_text("cwd");
  if (!cwd) return host::reply_error(req, cwd.error());
  auto timeout = a.opt_u64("timeoutSecs");
  if (!timeout) return host::reply_error(req, timeout.error());
  auto ws = workspace::read_workspace_arg(a);
  if (!ws) return host::reply_error(req, ws.error());
  auto& reg = app.state<WorkspaceRegistry>();

  // Only the trimmed command is run, and a blank one is refused before the directory is checked.
  std::string trimmed(text::trim(*command));
  if (trimmed.empty()) return host::reply_error(req, "empty command");
  // The check gets the directory exactly as given, blanks included, but the run gets the trimmed
  // text. A blank or absent directory sets no directory for the run.
  auto checked = reg.check_cwd(*cwd);
  if (!checked) return host::reply_error(req, checked.error());
  std::optional<std::string> dir;
  if (*cwd && !text::trim(**cwd).empty()) dir = std::string(text::trim(**cwd));
  // Without a workspace argument the run is local, so `dir` applies; for a WSL workspace
  // run_shell_command_blocking ignores it.
  const auto env = ws->value_or(workspace::WorkspaceEnv::local());
  const std::chrono::seconds t(clamp_timeout_secs(*timeout));

  // The closure takes everything it needs by value, because this handler returns before the thread
  // starts the run.
  reply_from_own_thread(req, [trimmed = std::move(trimmed), dir = std::move(dir), env, t] {
    return run_shell_command_blocking(trimmed, dir, env, t);
  });
}

void cmd_shell_session_open(host::App& app, host::Request& req) {
  auto& state = app.state<ShellState>();
  auto& reg = app.state<WorkspaceRegistry>();
  const host::Args a(req);
  auto cwd = a.opt_text("cwd");
  if (!cwd) return host::reply_error(req, cwd.error());
  auto ws = workspace::read_workspace_arg(a);
  if (!ws) return host::reply_error(req, ws.error());
  auto id = open_shell_session(state, reg, *cwd, *ws);
  if (!id) return host::reply_error(req, id.error());
  host::reply_ok(req, *id);
}

void cmd_shell_session_run(host::App& app, host::Request& req) {
  auto& state = app.state<ShellState>();
  auto& reg = app.state<WorkspaceRegistry>();
  const host::Args a(req);
  auto id = a.u32("id");
  if (!id) return host::reply_error(req, id.error());
  auto command = a.text("command");
  if (!command) return host::reply_error(req, command.error());
  auto cwd = a.opt_text("cwd");
  if (!cwd) return host::reply_error(req, cwd.error());
  auto timeout = a.opt_u64("timeoutSecs");
  if (!timeout) return host::reply_error(req, timeout.error());
  auto ws = workspace::read_workspace_arg(a);
  if (!ws) return host::reply_error(req, ws.error());

  std::shared_ptr<ShellSession> session;
  {
    // The shared lock is held only to copy the pointer. The copy keeps the session alive even if
    // shell_session_close removes it while this run is going.
    std::shared_lock g(state.sessions_mu);
    auto it = state.sessions.find(*id);
    if (it != state.sessions.end()) session = it->second;
  }
  // An unknown id fails here, before the directory is checked.
  if (!session) return host::reply_error(req, "no shell session");
  auto checked = reg.check_cwd(*cwd);
  if (!checked) return host::reply_error(req, checked.error());
  const std::chrono::seconds t(clamp_timeout_secs(*timeout));

  // The blank-command check and the first-run directory rule run in run_in_shell_session on the
  // new thread, so their errors come back as rejections.
  reply_from_own_thread(req, [session = std::move(session), command = std::move(*command), cwd = std::move(*cwd),
                              ws = std::move(*ws), t] {
    return run_in_shell_session(*session, command, cwd, ws, t);
  });
}

void cmd_shell_session_close(host::App& app, host::Request& req) {
  auto& state = app.state<ShellState>();
  const host::Args a(req);
  auto id = a.u32("id");
  if (!id) return host::reply_error(req, id.error());
  std::shared_ptr<ShellSession> removed;  // a run in progress keeps its own reference
  {
    std::unique_lock g(state.sessions_mu);
    auto it = state.sessions.find(*id);
    if (it != state.sessions.end()) {
      // Moving the pointer out means that, if this was the last reference, the session is released
      // when the function ends, after the lock scope has closed.
      removed = std::move(it->second);
      state.sessions.erase(it);
    }
  }
  // An unknown id also gets a success reply, so closing twice gives the same answer.
  host::reply_ok(req);
}

void cmd_shell_bg_spawn(host::App& app, host::Request& req) {
  auto& state = app.state<ShellState>();
  auto& reg = app.state<WorkspaceRegistry>();
  const host::Args a(req);
  auto command = a.text("command");
  if (!command) return host::reply_error(req, command.error());
  auto cwd = a.opt_text("cwd");
  if (!cwd) return host::reply_error(req, cwd.error());
  auto ws = workspace::read_workspace_arg(a);
  if (!ws) return host::reply_error(req, ws.error());
  // The directory check and the start of the job are left to spawn_background_job, and its handle
  // is the reply.
  auto handle = spawn_background_job(state, reg, *command, *cwd, *ws);
  if (!handle) return host::reply_error(req, handle.error());
  host::reply_ok(req, *handle);
}

void cmd_shell_bg_logs(host::App& app, host::Request& req) {
  auto& state = app.state<ShellState>();
  const host::Args a(req);
  auto handle = a.u32("handle");
  if (!handle) return host::reply_error(req, handle.error());
  // Without an offset the log is read from the oldest byte still kept. The reply's next_offset is
  // the value to send on the next poll.
  auto since = a.opt_u64("sinceOffset");
  if (!since) return host::reply_error(req, since.error());
  auto chunk = background_logs(state, *handle, *since);
  if (!chunk) return host::reply_error(req, chunk.error());
  host::reply_ok(req, chunk->to_json());
}

void cmd_shell_bg_kill(host::App& app, host::Request& req) {
  auto& state = app.state<ShellState>();
  const host::Args a(req);
  auto handle = a.u32("handle");
  if (!handle) return host::reply_error(req, handle.error());
  // The reply is success whether or not the handle named a running job.
  kill_background_job(state, *handle);
  host::reply_ok(req);
}

void cmd_shell_bg_list(host::App& app, host::Request& req) {
  auto& state = app.state<ShellState>();
  Json arr = Json::array();
  // With no jobs the reply is an empty array, not an error.
  for (const auto& info : list_background_jobs(state)) arr.push_back(info.to_json());
  host::reply_ok(req, std::move(arr));
}

}  // namespace

std::span<const host::HandlerEntry> command_handlers() {
  // Static storage keeps the array alive behind the returned span; each entry pairs a command
  // string with its handler.
  static constexpr host::HandlerEntry kHandlers[] = {
      {"shell_run_command", &cmd_shell_run_command},
      {"shell_session_open", &cmd_shell_session_open},
      {"shell_session_run", &cmd_shell_session_run},
      {"shell_session_close", &cmd_shell_session_close},
      {"shell_bg_spawn", &cmd_shell_bg_spawn},
      {"shell_bg_logs", &cmd_shell_bg_logs},
      {"shell_bg_kill", &cmd_shell_bg_kill},
      {"shell_bg_list", &cmd_shell_bg_list},
  };
  return kHandlers;
}

}  // namespace orvem::shell
