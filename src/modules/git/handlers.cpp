#include "modules/git/handlers.h"

#include <memory>
#include <utility>

#include "host/args.h"
#include "host/reply.h"
#include "modules/git/diff.h"
#include "modules/git/status.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::git {

namespace {

using workspace::WorkspaceEnv;
using workspace::WorkspaceRegistry;

// Moves the operation to the blocking pool and replies from the task that picks up its result: the
// value as JSON, or the error's message. A job that produced no result rejects with the runtime's text.
template <typename Op>
void run_blocking(host::App& app, host::Request& req, Op op) {
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  app.runtime().spawn_blocking<Json>(
      [op = std::move(op)]() -> Result<Json> {
        auto r = op();
        if (!r) return err(r.error().message());
        return std::move(*r);
      },
      [responder](Result<Json> r) {
        if (r) {
          responder->resolve(std::move(*r));
        } else {
          responder->reject(r.error());
        }
      });
}

template <typename T>
GitResult<Json> as_json(GitResult<T> r) {
  if (!r) return fail(r.error());
  return r->to_json();
}

template <typename T>
GitResult<Json> opt_json(GitResult<std::optional<T>> r) {
  if (!r) return fail(r.error());
  if (!*r) return Json(nullptr);
  if constexpr (std::is_same_v<T, Json>) {
    return std::move(**r);
  } else {
    return (*r)->to_json();
  }
}

// Reads `workspace`, the last argument of every git command.
Result<WorkspaceEnv> read_ws(const host::Args& a) {
  auto ws = workspace::read_workspace_arg(a);
  if (!ws) return std::move(ws).take_error();
  return ws->value_or(WorkspaceEnv::local());
}

#define GIT_ARG(var, expr)                                   \
  auto var = (expr);                                         \
  if (!var) return host::reply_error(req, var.error());

void cmd_git_resolve_repo(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(cwd, a.text("cwd"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, cwd = *cwd, ws = *ws] { return opt_json(resolve_repo_info(reg, cwd, ws)); });
}

void cmd_git_panel_snapshot(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(cwd, a.text("cwd"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, cwd = *cwd, ws = *ws] { return as_json(load_panel_snapshot(reg, cwd, ws)); });
}

void cmd_git_status(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, root = *root, ws = *ws] { return as_json(load_status(reg, root, ws)); });
}

void cmd_git_diff(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(path, a.opt_text("path"));
  GIT_ARG(staged, a.boolean("staged"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, root = *root, path = *path, staged = *staged, ws = *ws] {
    return as_json(load_diff(reg, root, path, staged, ws));
  });
}

void cmd_git_diff_content(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(path, a.text("path"));
  GIT_ARG(staged, a.boolean("staged"));
  GIT_ARG(orig, a.opt_text("originalPath"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, root = *root, path = *path, staged = *staged, orig = *orig, ws = *ws] {
    return as_json(load_diff_content(reg, root, path, staged, orig, ws));
  });
}

void cmd_git_show_image_base64(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(spec, a.text("spec"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, root = *root, spec = *spec, ws = *ws] {
    return opt_json(show_image_base64(reg, root, spec, ws));
  });
}

#undef GIT_ARG

constexpr host::HandlerEntry kHandlers[] = {
    {"git_resolve_repo", &cmd_git_resolve_repo},
    {"git_panel_snapshot", &cmd_git_panel_snapshot},
    {"git_status", &cmd_git_status},
    {"git_diff", &cmd_git_diff},
    {"git_diff_content", &cmd_git_diff_content},
    {"git_show_image_base64", &cmd_git_show_image_base64},
};

}  // namespace

std::span<const host::HandlerEntry> command_handlers() { return kHandlers; }

}  // namespace orvem::git
