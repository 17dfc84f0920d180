/*
 * Implements the language-server commands on top of LspState. Each handler reads its arguments in
 * turn and answers the first failure with its error; lsp_spawn also requires a non-WSL, checked,
 * trusted workspace root. Blocking work goes to the runtime's blocking pool together with a second
 * closure that answers through a responder taken from the request. lsp_kill and lsp_host_pid
 * answer at once. Sessions live in LspState by numeric id: lsp_spawn inserts them, lsp_send looks
 * them up, lsp_kill removes them, and removed sessions go through drop_lsp_session.
 */
#include "modules/lsp/commands.h"

#include <unistd.h>

#include <memory>

#include "core/log.h"
#include "core/text.h"
#include "host/args.h"
#include "host/paths.h"
#include "host/reply.h"
#include "modules/lsp/locate_binary.h"
#include "modules/lsp/project_root.h"
#include "modules/lsp/session.h"
#include "modules/lsp/state.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/trust.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::lsp {

namespace {

constexpr std::string_view kTarget = "orvem_lib::modules::lsp";

std::shared_ptr<host::Responder> take_responder(host::Request& req) {
  // The responder is moved out of the request into a shared pointer, so the completion closure can
  // answer after the handler has returned.
  return std::make_shared<host::Responder>(std::move(req.responder));
}

}  // namespace

void cmd_lsp_spawn(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto command = a.text("command");
  if (!command) return host::reply_error(req, command.error());
  auto args = a.texts("args");
  if (!args) return host::reply_error(req, args.error());
  auto env = a.map("env");
  if (!env) return host::reply_error(req, env.error());
  auto root = a.text("root");
  if (!root) return host::reply_error(req, root.error());
  auto max_rss = a.opt_u64("maxRssMb");
  if (!max_rss) return host::reply_error(req, max_rss.error());
  auto ws = workspace::read_workspace_arg(a);
  if (!ws) return host::reply_error(req, ws.error());
  auto on_message = a.channel("onMessage");
  if (!on_message) return host::reply_error(req, on_message.error());
  auto on_exit = a.channel("onExit");
  if (!on_exit) return host::reply_error(req, on_exit.error());

  // WSL workspaces are refused before the root is checked at all.
  if (*ws && (*ws)->is_wsl()) return host::reply_error(req, "lsp: WSL workspaces are not supported yet");
  auto checked = app.state<workspace::WorkspaceRegistry>().check_cwd(*root);
  // check_cwd can fail, and its error is replied, or it can give no folder, which is refused as a
  // missing root.
  if (!checked) return host::reply_error(req, checked.error());
  if (!*checked) return host::reply_error(req, "lsp: workspace root is required");
  // A server loads what the project names (typescript-language-server runs the project's own
  // node_modules/typescript), so it starts only for a trusted folder.
  if (!app.state<workspace::TrustedFolders>().trusts(**checked)) {
    return host::reply_error(req, "lsp: folder not trusted: " +
                                      text::utf8_lossy(workspace::project_top_level(**checked)) +
                                      ". Code intelligence stays off there until you trust it (a language server "
                                      "runs the project's own code and settings).");
  }

  app.state<LspState>();  // a state never registered is a broken invariant and ends the process here
  auto state = app.states().try_get<LspState>();
  // Taken before the start, so a failed start uses its id up.
  const uint32_t id = state->next_id.fetch_add(1, std::memory_order_relaxed);
  LspSpawn spawn;
  spawn.id = id;
  spawn.command = *command;
  spawn.args = std::move(*args);
  // When no env argument was given, spawn.env keeps its default.
  if (*env) spawn.env = std::move(**env);
  spawn.root = **checked;
  spawn.max_rss_mb = *max_rss;
  spawn.on_message = *on_message;
  spawn.on_exit = *on_exit;
  spawn.memwatch = state->memwatch;
  // The description is built from values still held here, for the log line written after the
  // spawn.
  const std::string description = "cmd=" + *command + " root=" + text::utf8_lossy(**checked);

  auto responder = take_responder(req);
  // The first closure runs LspSession::spawn on the blocking pool; the second receives its result
  // and answers the request.
  app.runtime().spawn_blocking<std::shared_ptr<LspSession>>(
      [state, spawn = std::move(spawn)]() mutable { return LspSession::spawn(state, std::move(spawn)); },
      [state, id, description, responder](Result<std::shared_ptr<LspSession>> session) {
        if (!session) return responder->reject(session.error());
        // The raw pointer is kept only to recognise this session later, after the shared pointer
        // has been moved into the state.
        const LspSession* identity = session->get();
        // Whatever insert returns is passed to drop_lsp_session.
        drop_lsp_session(state->insert(id, std::move(*session)));
        // A server that ended before it was registered found nothing to remove; take it out here.
        if (auto s = state->get(id); s && s.get() == identity && s->exited()) {
          // The local reference is released before removal, so this closure no longer holds the
          // session handed to drop_lsp_session.
          s.reset();
          // remove_if is given the identity, so it removes the entry only while the id still maps
          // to this session.
          drop_lsp_session(state->remove_if(id, identity));
        }
        log::info(kTarget, "lsp spawned id=" + std::to_string(id) + " " + description);
        // The id is resolved even when the server had already exited and been removed.
        responder->resolve(id);
      });
}

void cmd_lsp_send(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto id = a.u32("id");
  if (!id) return host::reply_error(req, id.error());
  auto message = a.text("message");
  if (!message) return host::reply_error(req, message.error());
  // The lookup happens on the main thread; an unknown id is answered with an error at once.
  auto session = app.state<LspState>().get(*id);
  if (!session) return host::reply_error(req, "lsp_send: unknown id=" + std::to_string(*id));
  auto responder = take_responder(req);
  app.runtime().spawn_blocking<Unit>(
      [session = std::move(session), message = std::move(*message)]() -> Result<Unit> {
        return session->send(message);
      },
      [responder](Result<Unit> r) {
        if (!r) return responder->reject(r.error());
        // A successful send is answered with null.
        responder->resolve(nullptr);
      });
}

void cmd_lsp_kill(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto id = a.u32("id");
  if (!id) return host::reply_error(req, id.error());
  // The session is removed from the state before it is killed, so a later lsp_send with this id
  // finds nothing.
  if (auto session = app.state<LspState>().remove(*id)) {
    session->kill();
    log::info(kTarget, "lsp killed id=" + std::to_string(*id));
    drop_lsp_session(std::move(session));
  }
  // The reply is a success whether or not the id was known, so a repeated kill also succeeds.
  host::reply_ok(req);
}

void cmd_lsp_detect(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto command = a.text("command");
  if (!command) return host::reply_error(req, command.error());
  auto responder = take_responder(req);
  app.runtime().spawn_blocking<std::optional<std::string>>(
      [command = std::move(*command)]() -> Result<std::optional<std::string>> { return locate_binary(command); },
      [responder](Result<std::optional<std::string>> found) {
        // A failed lookup and a missing binary both answer null; no error reaches the caller.
        if (!found || !*found) return responder->resolve(nullptr);
        responder->resolve(text::utf8_lossy(**found));
      });
}

void cmd_lsp_resolve_root(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto path = a.text("path");
  if (!path) return host::reply_error(req, path.error());
  auto markers = a.texts("markers");
  if (!markers) return host::reply_error(req, markers.error());
  auto responder = take_responder(req);
  app.runtime().spawn_blocking<std::optional<std::string>>(
      [path = std::move(*path), markers = std::move(*markers)]() -> Result<std::optional<std::string>> {
        // The home directory is passed as the third argument to resolve_project_root.
        return resolve_project_root(path, markers, host::home_dir());
      },
      [responder](Result<std::optional<std::string>> root) {
        // As in lsp_detect, a failure and a missing root both answer null.
        if (!root || !*root) return responder->resolve(nullptr);
        responder->resolve(text::utf8_lossy(**root));
      });
}

// Answers with this host process's own pid as a signed 64-bit number.
void cmd_lsp_host_pid(host::App&, host::Request& req) { host::reply_ok(req, static_cast<int64_t>(::getpid())); }

}  // namespace orvem::lsp
