/*
 * Host command handlers for terminal sessions. Each handler reads its arguments in order and
 * replies with the first argument's error. All of them work on the shared PtyState. cmd_pty_open
 * takes a new id, spawns the session on a blocking worker and inserts it when the spawn completes.
 * Write, resize and the foreground queries look a session up by id and report an unknown id as "no
 * session". Close and close_all remove sessions from the state first, then kill them and hand them
 * to release_on_thread. Closing an unknown id still replies ok.
 */
#include "modules/pty/commands.h"

#include <cerrno>
#include <memory>
#include <shared_mutex>

#include "core/log.h"
#include "core/os_error.h"
#include "core/process.h"
#include "core/text.h"
#include "host/args.h"
#include "host/reply.h"
#include "modules/pty/child_processes.h"
#include "modules/pty/session.h"
#include "modules/pty/shell_init.h"
#include "modules/pty/state.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::pty {

namespace {
constexpr std::string_view kTarget = "orvem_lib::modules::pty";
constexpr const char* kNoSession = "no session";

std::string id_text(uint32_t id) { return std::to_string(id); }
}  // namespace

// First every byte must be printable ASCII or a tab; then an optional '+' and digits only. "+42"
// gives 42. " 42" and "4294967296" give nothing.
std::optional<uint32_t> parse_pty_id_header(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c != '\t' && (u < 32 || u > 126)) return std::nullopt;
  }
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // The bound is checked after each digit, so n stays far from 64-bit overflow however many
    // digits follow.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

void cmd_pty_open(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto cols = a.u16("cols");
  if (!cols) return host::reply_error(req, cols.error());
  auto rows = a.u16("rows");
  if (!rows) return host::reply_error(req, rows.error());
  auto cwd = a.opt_text("cwd");
  if (!cwd) return host::reply_error(req, cwd.error());
  auto ws = workspace::read_workspace_arg(a);
  if (!ws) return host::reply_error(req, ws.error());
  auto blocks = a.opt_bool("blocks");
  if (!blocks) return host::reply_error(req, blocks.error());
  auto shell = a.opt_text("shell");
  if (!shell) return host::reply_error(req, shell.error());
  auto on_data = a.channel("onData");
  if (!on_data) return host::reply_error(req, on_data.error());
  auto on_exit = a.channel("onExit");
  if (!on_exit) return host::reply_error(req, on_exit.error());

  PtyState& state = app.state<PtyState>();
  // With no workspace argument the session is local.
  const workspace::WorkspaceEnv env = ws->value_or(workspace::WorkspaceEnv::local());
  // The requested directory is checked against the workspace registry before any process starts.
  auto requested = app.state<workspace::WorkspaceRegistry>().authorize_cwd(*cwd, env);
  // The counter only has to hand out distinct ids, so relaxed ordering is enough.
  const uint32_t id = state.next_id.fetch_add(1, std::memory_order_relaxed);

  SessionStart start{id,       *cols,   *rows, std::move(requested), env, std::move(*shell), blocks->value_or(false),
                     *on_data, *on_exit};
  // The responder moves into a shared pointer so the completion callback can still answer after
  // this handler returns.
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  // app and state are captured by reference in the completion callback, while start is copied into
  // the worker.
  app.runtime().spawn_blocking<StartedSession>(
      [&app, start]() { return spawn_pty_session(app, start); },
      [&app, &state, id, c = *cols, r = *rows, responder](Result<StartedSession> started) {
        if (!started) {
          log::error(kTarget, "pty_open failed: " + started.error());
          responder->reject(started.error());
          return;
        }
        // Once inserted, the result's own pointer is cleared, and from here the session is reached
        // through the state.
        state.insert(id, started->session);
        started->session.reset();
        Json reply = Json::object();
        reply["id"] = id;
        reply["markKey"] = started->mark_key;
        reply["shell"] = text::utf8_lossy(started->shell_path);
        // A shell that ended before it was entered found nothing to remove; take it out here.
        if (auto s = state.get(id); s && s->exited()) {
          s.reset();
          if (auto removed = state.remove(id)) release_on_thread(state, id, std::move(removed), false);
        }
        log::info(kTarget,
                  "pty opened id=" + id_text(id) + " cols=" + std::to_string(c) + " rows=" + std::to_string(r));
        responder->resolve(std::move(reply));
      });
}

void cmd_pty_write(host::App& app, host::Request& req) {
  const std::string* header = req.header("x-pty-id");
  // A missing header and a malformed one give the same error.
  const auto id = header ? parse_pty_id_header(*header) : std::nullopt;
  if (!id) return host::reply_error(req, "pty_write: missing x-pty-id header");
  const std::string* body = req.raw();
  if (!body) return host::reply_error(req, "pty_write: expected raw body");
  auto session = app.state<PtyState>().get(*id);
  if (!session) {
    log::warn(kTarget, "pty_write: unknown id=" + id_text(*id));
    return host::reply_error(req, kNoSession);
  }
  if (auto s = session->write(*body); !s) {
    log::debug(kTarget, "pty_write id=" + id_text(*id) + " failed: " + s.error());
    return host::reply_error(req, s.error());
  }
  host::reply_ok(req);
}

void cmd_pty_resize(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto id = a.u32("id");
  if (!id) return host::reply_error(req, id.error());
  auto cols = a.u16("cols");
  if (!cols) return host::reply_error(req, cols.error());
  auto rows = a.u16("rows");
  if (!rows) return host::reply_error(req, rows.error());
  auto session = app.state<PtyState>().get(*id);
  if (!session) {
    log::warn(kTarget, "pty_resize: unknown id=" + id_text(*id));
    return host::reply_error(req, kNoSession);
  }
  // resize takes rows before cols, the reverse of the order the arguments are read in.
  if (auto s = session->resize(*rows, *cols); !s) {
    log::warn(kTarget, "pty_resize id=" + id_text(*id) + " failed: " + s.error());
    return host::reply_error(req, s.error());
  }
  host::reply_ok(req);
}

void cmd_pty_close(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto id = a.u32("id");
  if (!id) return host::reply_error(req, id.error());
  PtyState& state = app.state<PtyState>();
  // Removal comes first, so later commands for this id fail with "no session" while the kill runs.
  auto session = state.remove(*id);
  if (!session) {
    log::debug(kTarget, "pty_close: unknown id=" + id_text(*id));
    return host::reply_ok(req);
  }
  // A failed kill is logged at debug level only, and the close still replies ok.
  if (!session->kill()) log::debug(kTarget, "pty_close: kill id=" + id_text(*id) + " returned " + os_error_text(ESRCH));
  log::info(kTarget, "pty closed id=" + id_text(*id));
  release_on_thread(state, *id, std::move(session), true);
  host::reply_ok(req);
}

void cmd_pty_close_all(host::App& app, host::Request& req) {
  PtyState& state = app.state<PtyState>();
  // drain takes every session at once. The reply is how many were taken, zero included.
  auto all = state.drain();
  for (auto& [id, session] : all) {
    if (!session->kill()) {
      log::debug(kTarget, "pty_close_all: kill id=" + id_text(id) + " returned " + os_error_text(ESRCH));
    }
    release_on_thread(state, id, std::move(session), false);
  }
  if (!all.empty()) log::info(kTarget, "pty_close_all: reaped " + std::to_string(all.size()) + " orphaned session(s)");
  host::reply_ok(req, all.size());
}

void cmd_pty_has_foreground_job(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto id = a.u32("id");
  if (!id) return host::reply_error(req, id.error());
  PtyState& state = app.state<PtyState>();
  // The shared lock stays held while the session is used, because the reference comes straight
  // from the map.
  std::shared_lock g(state.mu);
  auto it = state.sessions.find(*id);
  if (it == state.sessions.end()) {
    log::warn(kTarget, "pty_has_foreground_job: unknown session id=" + id_text(*id));
    return host::reply_error(req, kNoSession);
  }
  PtySession& s = *it->second;
  // pid 0 means no process, so there is no job.
  if (s.pid() == 0) return host::reply_ok(req, false);
  auto pgrp = s.foreground_process_group();
  // The foreground group must exist, be positive and differ from the shell's pid. With shell 100,
  // a foreground group of 100 gives false and 230 gives true.
  const bool job = pgrp && *pgrp > 0 && static_cast<uint32_t>(*pgrp) != s.pid();
  host::reply_ok(req, job);
}

void cmd_pty_has_foreground_process(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto id = a.u32("id");
  if (!id) return host::reply_error(req, id.error());
  PtyState& state = app.state<PtyState>();
  std::shared_lock g(state.mu);
  auto it = state.sessions.find(*id);
  if (it == state.sessions.end()) {
    log::warn(kTarget, "pty_has_foreground_process: unknown session id=" + id_text(*id));
    return host::reply_error(req, kNoSession);
  }
  const uint32_t pid = it->second->pid();
  // The pid is copied and the lock released before the /proc scan, so file reads never hold the
  // map lock.
  g.unlock();
  // Read from /proc, starting no program: the page asks this on the main thread at every close.
  host::reply_ok(req, pid != 0 && has_child_process(static_cast<pid_t>(pid)));
}

void cmd_pty_shell_name(host::App&, host::Request& req) {
  // Replies with the base name of the default shell, or an empty string when there is none.
  const auto shell = detect_default_shell(ShellHost::from_system());
  host::reply_ok(req, base_name(shell.path).value_or(""));
}

void cmd_pty_list_shells(host::App&, host::Request& req) {
  Json arr = Json::array();
  for (const auto& s : list_enumerated_shells(ShellHost::from_system())) {
    Json o = Json::object();
    // Names and paths are turned into UTF-8 lossily so that any byte sequence fits in JSON.
    o["name"] = text::utf8_lossy(s.name);
    o["path"] = text::utf8_lossy(s.path);
    o["integrated"] = s.integrated;
    arr.push_back(std::move(o));
  }
  host::reply_ok(req, std::move(arr));
}

}  // namespace orvem::pty
