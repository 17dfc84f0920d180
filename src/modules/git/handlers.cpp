/*
 * Registers the git module's commands. Each command reads its arguments from the request and
 * replies with an error at once if one is missing or malformed. Otherwise it hands the git
 * operation to the blocking pool in a job that holds copies of the arguments. run_blocking turns
 * the operation's GitResult into Json and replies from a follow-up task. run_blocking_text, used
 * for status and the panel snapshot, serialises on the worker and replies there. as_json,
 * opt_json, as_null and as_array adapt each result type to Json, and command_handlers exposes the
 * table to the host.
 */
#include "modules/git/handlers.h"

#include <memory>
#include <utility>

#include "core/json_messages.h"
#include "host/args.h"
#include "host/reply.h"
#include "modules/git/branches.h"
#include "modules/git/changes.h"
#include "modules/git/diff.h"
#include "modules/git/history.h"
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
  // The responder is moved out of the request into a shared_ptr so the job and the completion
  // callback can outlive the command function. Every argument is therefore read before this call.
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  app.runtime().spawn_blocking<Json>(
      [op = std::move(op)]() -> Result<Json> {
        auto r = op();
        // A GitError is reduced to its message text, which is all the page receives.
        if (!r) return err(r.error().message());
        return std::move(*r);
      },
      [responder](Result<Json> r) {
        // The completion callback decides between resolve and reject. A failure from the job or
        // from the runtime arrives as the error text.
        if (r) {
          responder->resolve(std::move(*r));
        } else {
          responder->reject(r.error());
        }
      });
}

// For the status replies, which can hold thousands of changes: the result is written straight to JSON
// text, and the reply leaves from the worker that made it instead of waiting for a task worker. A job
// that throws leaves the responder unused, which rejects the call.
template <typename Op>
void run_blocking_text(host::App& app, host::Request& req, Op op) {
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  app.runtime().spawn_blocking_detached([responder, op = std::move(op)] {
    auto r = op();
    // reject returns void, so returning its call simply ends the job.
    if (!r) return responder->reject(r.error().message());
    // The result is serialised to JSON text by its own to_json_text, with no intermediate Json
    // value.
    responder->resolve_json_text(r->to_json_text());
  });
}

template <typename T>
GitResult<Json> as_json(GitResult<T> r) {
  // An error passes through unchanged. Otherwise the value's own to_json builds the reply.
  if (!r) return fail(r.error());
  return std::move(*r).to_json();
}

template <typename T>
GitResult<Json> opt_json(GitResult<std::optional<T>> r) {
  if (!r) return fail(r.error());
  if (!*r) return Json(nullptr);
  // if constexpr lets the same helper serve show_image_base64, whose optional already holds Json.
  if constexpr (std::is_same_v<T, Json>) {
    return std::move(**r);
  } else {
    return (*r)->to_json();
  }
}

// A command that replies null on success.
GitResult<Json> as_null(GitResult<bool> r) {
  // The bool carried by success is ignored. Only success or failure matters.
  if (!r) return fail(r.error());
  return Json(nullptr);
}

template <typename T>
GitResult<Json> as_array(GitResult<std::vector<T>> r) {
  // Elements keep their order, each becoming its to_json object in the array.
  if (!r) return fail(r.error());
  Json arr = Json::array();
  for (const auto& e : *r) arr.push_back(e.to_json());
  return arr;
}

// Reads `workspace`, the last argument of every git command.
Result<WorkspaceEnv> read_ws(const host::Args& a) {
  auto ws = workspace::read_workspace_arg(a);
  // A malformed workspace argument fails the command. An absent one means the local workspace.
  if (!ws) return std::move(ws).take_error();
  return ws->value_or(WorkspaceEnv::local());
}

// Declares var from expr. On failure, it replies the error to req and returns from the enclosing
// command, so later arguments are not read. It works only where req is in scope and the function
// returns void.
#define GIT_ARG(var, expr)                                   \
  auto var = (expr);                                         \
  if (!var) return host::reply_error(req, var.error());

void cmd_git_resolve_repo(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(cwd, a.text("cwd"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  // The registry is captured by reference, and the other arguments are copied into the job, so the
  // job needs nothing from the request once the command returns.
  run_blocking(app, req, [&reg, cwd = *cwd, ws = *ws] { return opt_json(resolve_repo_info(reg, cwd, ws)); });
}

void cmd_git_panel_snapshot(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(cwd, a.text("cwd"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  // Panel snapshots can be as large as status replies, so they take the text path too.
  run_blocking_text(app, req, [&reg, cwd = *cwd, ws = *ws] { return load_panel_snapshot(reg, cwd, ws); });
}

void cmd_git_status(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking_text(app, req, [&reg, root = *root, ws = *ws] { return load_status(reg, root, ws); });
}

void cmd_git_diff(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  // path is optional. Without it, the diff covers the whole repository.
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
  // originalPath is optional and is passed through as an optional.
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

// The commands that take only the repository and change it through one operation.
template <auto Operation>
void repo_only_null(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, root = *root, ws = *ws] { return as_null(Operation(reg, root, ws)); });
}

void cmd_git_stage(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  // paths must be a list of strings. An empty list is accepted and changes nothing.
  GIT_ARG(paths, a.texts("paths"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req,
               [&reg, root = *root, paths = *paths, ws = *ws] { return as_null(stage_paths(reg, root, paths, ws)); });
}

void cmd_git_unstage(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(paths, a.texts("paths"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req,
               [&reg, root = *root, paths = *paths, ws = *ws] { return as_null(unstage_paths(reg, root, paths, ws)); });
}

void cmd_git_discard(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  // entries must be an array, and each element goes through read_discard_entry. The first bad
  // element rejects the whole command before any job is started.
  GIT_ARG(entries, (a.record<std::vector<DiscardEntry>>("entries", [](const Json& v) -> Result<std::vector<DiscardEntry>> {
            if (!v.is_array()) return err(jsonmsg::invalid_type(v, jsonmsg::kSeq));
            std::vector<DiscardEntry> out;
            for (const auto& e : v) {
              auto d = read_discard_entry(e);
              if (!d) return std::move(d).take_error();
              out.push_back(std::move(*d));
            }
            return out;
          })));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, root = *root, entries = *entries, ws = *ws] {
    return as_null(discard_changes(reg, root, entries, ws));
  });
}

void cmd_git_resolve_conflict(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(path, a.text("path"));
  GIT_ARG(content, a.text("content"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, root = *root, path = *path, content = *content, ws = *ws] {
    return as_null(resolve_conflict(reg, root, path, content, ws));
  });
}

void cmd_git_commit(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(message, a.text("message"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, root = *root, message = *message, ws = *ws] {
    // Replies {"commitSha", "summary"} from CommitResult.
    return as_json(create_commit(reg, root, message, ws));
  });
}

void cmd_git_push(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, root = *root, ws = *ws] { return as_json(push_upstream(reg, root, ws)); });
}

void cmd_git_log(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  // Both limit and beforeSha may be absent and are passed to read_log as optionals.
  GIT_ARG(limit, a.opt_u32("limit"));
  GIT_ARG(before, a.opt_text("beforeSha"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, root = *root, limit = *limit, before = *before, ws = *ws] {
    return as_array(read_log(reg, root, limit, before, ws));
  });
}

void cmd_git_show_commit(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(sha, a.text("sha"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req,
               [&reg, root = *root, sha = *sha, ws = *ws] { return as_json(show_commit_patch(reg, root, sha, ws)); });
}

void cmd_git_commit_files(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(sha, a.text("sha"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req,
               [&reg, root = *root, sha = *sha, ws = *ws] { return as_array(list_commit_files(reg, root, sha, ws)); });
}

void cmd_git_commit_file_diff(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(sha, a.text("sha"));
  GIT_ARG(path, a.text("path"));
  GIT_ARG(orig, a.opt_text("originalPath"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, root = *root, sha = *sha, path = *path, orig = *orig, ws = *ws] {
    return as_json(load_commit_file_diff(reg, root, sha, path, orig, ws));
  });
}

void cmd_git_remote_url(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(name, a.opt_text("name"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  // The remote name defaults to "origin". The reply is the URL as a string, or null when
  // read_remote_url finds none.
  run_blocking(app, req, [&reg, root = *root, name = name->value_or("origin"), ws = *ws]() -> GitResult<Json> {
    auto url = read_remote_url(reg, root, name, ws);
    if (!url) return fail(url.error());
    return *url ? Json(**url) : Json(nullptr);
  });
}

void cmd_git_list_branches(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, root = *root, ws = *ws]() -> GitResult<Json> {
    // The list is wrapped in an object, so the reply is {"branches": [...]}, not a bare array.
    auto list = as_array(list_branches(reg, root, ws));
    if (!list) return fail(list.error());
    Json j = Json::object();
    j["branches"] = std::move(*list);
    return j;
  });
}

void cmd_git_checkout_branch(host::App& app, host::Request& req) {
  const host::Args a(req);
  GIT_ARG(root, a.text("repoRoot"));
  GIT_ARG(branch, a.text("branch"));
  GIT_ARG(ws, read_ws(a));
  auto& reg = app.state<WorkspaceRegistry>();
  run_blocking(app, req, [&reg, root = *root, branch = *branch, ws = *ws] {
    return as_null(checkout_branch(reg, root, branch, ws));
  });
}

#undef GIT_ARG

// Maps each command name to its function. Fetch, both stash commands and the fast-forward pull
// share repo_only_null, each instantiated with its own operation.
constexpr host::HandlerEntry kHandlers[] = {
    {"git_resolve_repo", &cmd_git_resolve_repo},
    {"git_panel_snapshot", &cmd_git_panel_snapshot},
    {"git_status", &cmd_git_status},
    {"git_diff", &cmd_git_diff},
    {"git_diff_content", &cmd_git_diff_content},
    {"git_show_image_base64", &cmd_git_show_image_base64},
    {"git_stage", &cmd_git_stage},
    {"git_unstage", &cmd_git_unstage},
    {"git_discard", &cmd_git_discard},
    {"git_resolve_conflict", &cmd_git_resolve_conflict},
    {"git_commit", &cmd_git_commit},
    {"git_fetch", &repo_only_null<&fetch_prune>},
    {"git_stash_push", &repo_only_null<&push_stash>},
    {"git_stash_pop", &repo_only_null<&pop_stash>},
    {"git_pull_ff_only", &repo_only_null<&pull_fast_forward>},
    {"git_push", &cmd_git_push},
    {"git_log", &cmd_git_log},
    {"git_show_commit", &cmd_git_show_commit},
    {"git_commit_files", &cmd_git_commit_files},
    {"git_commit_file_diff", &cmd_git_commit_file_diff},
    {"git_remote_url", &cmd_git_remote_url},
    {"git_list_branches", &cmd_git_list_branches},
    {"git_checkout_branch", &cmd_git_checkout_branch},
};

}  // namespace

// The span refers to the constant table, which lives for the whole program.
std::span<const host::HandlerEntry> command_handlers() { return kHandlers; }

}  // namespace orvem::git
