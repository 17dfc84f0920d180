/*
 * Turns host requests into listing and search calls. Each handler reads its arguments in order
 * with READ_OR_REPLY, which answers with the first argument error and returns. The folder readers
 * reply at once. The tree-walking commands copy their arguments into a job that reply_off_main
 * runs on the blocking pool. The interactive grep bumps the shared generation counter before
 * queuing, then passes both the counter and its own value down.
 */
#include "modules/fs/search_commands.h"

#include "core/text.h"
#include "host/args.h"
#include "host/reply.h"
#include "modules/fs/listing.h"
#include "modules/fs/search.h"
#include "modules/fs/state.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::fs {

namespace {

// Needs a `req` in scope; `var` is declared in the caller's scope, so later lines read the value
// as `*var`.
#define READ_OR_REPLY(var, expr)                                       \
  auto var = (expr);                                                   \
  if (!var) return host::reply_error(req, var.error())

// Runs `job` on the blocking pool and replies its result from there.
template <typename Job>
void reply_off_main(host::App& app, host::Request& req, Job job) {
  // The responder is moved out of the request into a shared owner so the detached job can answer
  // after the handler has returned; `req` cannot answer again after this.
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  // The job is moved into the task, so everything it uses must be held by value; the handlers
  // capture SearchArgs and each argument by copy for that reason.
  app.runtime().spawn_blocking_detached([responder, job = std::move(job)]() mutable {
    Result<Json> r = job();
    if (r) {
      responder->resolve(std::move(*r));
    } else {
      responder->reject(r.error());
    }
  });
}

}  // namespace

void cmd_fs_read_dir(host::App&, host::Request& req) {
  const host::Args a(req);
  READ_OR_REPLY(path, a.text("path"));
  READ_OR_REPLY(show_hidden, a.boolean("showHidden"));
  READ_OR_REPLY(decorations, a.opt_bool("gitDecorations"));
  READ_OR_REPLY(ws, workspace::read_workspace_arg(a));
  // An absent gitDecorations counts as false; the ignore environment comes from the process, not
  // from a SearchArgs.
  auto entries = read_dir_entries(*path, *show_hidden, decorations->value_or(false), IgnoreEnvironment::from_process());
  if (!entries) return host::reply_error(req, entries.error());
  Json arr = Json::array();
  for (const auto& e : *entries) arr.push_back(to_json(e));
  host::reply_ok(req, std::move(arr));
}

void cmd_list_subdirs(host::App&, host::Request& req) {
  const host::Args a(req);
  READ_OR_REPLY(path, a.text("path"));
  READ_OR_REPLY(show_hidden, a.boolean("showHidden"));
  READ_OR_REPLY(ws, workspace::read_workspace_arg(a));
  // Whichever result list_subdir_names gives, list or error, is handed straight to
  // respond_string_list.
  host::respond_string_list(req, list_subdir_names(*path, *show_hidden));
}

void cmd_fs_search(host::App& app, host::Request& req) {
  const host::Args a(req);
  READ_OR_REPLY(root, a.text("root"));
  READ_OR_REPLY(query, a.text("query"));
  READ_OR_REPLY(limit, a.opt_u64("limit"));
  READ_OR_REPLY(ws, workspace::read_workspace_arg(a));
  READ_OR_REPLY(hidden, a.opt_bool("showHidden"));
  // An absent showHidden counts as false; `*limit` is still optional, and fs_search applies its
  // own default.
  SearchArgs s{*root, *ws, hidden->value_or(false)};
  // An empty query is answered without looking at the root.
  if (text::trim(*query).empty()) return host::reply(req, fs_search(s, *query, *limit));
  reply_off_main(app, req, [s, q = *query, l = *limit] { return fs_search(s, q, l); });
}

void cmd_fs_list_files(host::App& app, host::Request& req) {
  const host::Args a(req);
  READ_OR_REPLY(root, a.text("root"));
  READ_OR_REPLY(limit, a.opt_u64("limit"));
  READ_OR_REPLY(depth, a.opt_u64("maxDepth"));
  READ_OR_REPLY(ws, workspace::read_workspace_arg(a));
  READ_OR_REPLY(hidden, a.opt_bool("showHidden"));
  SearchArgs s{*root, *ws, hidden->value_or(false)};
  reply_off_main(app, req, [s, l = *limit, d = *depth] { return fs_list_files(s, l, d); });
}

void cmd_fs_glob(host::App& app, host::Request& req) {
  const host::Args a(req);
  READ_OR_REPLY(pattern, a.text("pattern"));
  READ_OR_REPLY(root, a.text("root"));
  READ_OR_REPLY(max, a.opt_u64("maxResults"));
  READ_OR_REPLY(ws, workspace::read_workspace_arg(a));
  // Hidden entries stay off for glob search; fs_glob clears the flag again in any case.
  SearchArgs s{*root, *ws, false};
  reply_off_main(app, req, [s, p = *pattern, m = *max] { return fs_glob(s, p, m); });
}

void cmd_fs_grep(host::App& app, host::Request& req) {
  const host::Args a(req);
  READ_OR_REPLY(pattern, a.text("pattern"));
  READ_OR_REPLY(root, a.text("root"));
  READ_OR_REPLY(globs, a.opt_texts("glob"));
  READ_OR_REPLY(ci, a.opt_bool("caseInsensitive"));
  READ_OR_REPLY(max, a.opt_u64("maxResults"));
  READ_OR_REPLY(ws, workspace::read_workspace_arg(a));
  SearchArgs s{*root, *ws, false};
  // An absent caseInsensitive means a case-sensitive search.
  reply_off_main(app, req, [s, p = *pattern, g = *globs, c = ci->value_or(false), m = *max] {
    return fs_grep(s, p, g, c, m);
  });
}

void cmd_fs_grep_interactive(host::App& app, host::Request& req) {
  auto& state = app.state<ContentSearchState>();
  const host::Args a(req);
  READ_OR_REPLY(pattern, a.text("pattern"));
  READ_OR_REPLY(root, a.text("root"));
  READ_OR_REPLY(max, a.opt_u64("maxResults"));
  READ_OR_REPLY(ws, workspace::read_workspace_arg(a));
  // Checked before the counter moves, so a blank pattern never supersedes a search that is already
  // running.
  if (text::trim(*pattern).empty()) return host::reply_error(req, "empty pattern");
  // fetch_add returns the old value, so this is the new one. For example, counter 4 becomes 5 and
  // this search carries 5; the next call stores 6, and this one is then stale.
  const uint64_t generation = state.generation.fetch_add(1, std::memory_order_seq_cst) + 1;
  SearchArgs s{*root, *ws, false};
  // The state is captured by reference, not copied, so the job sees increments made by later
  // calls.
  reply_off_main(app, req, [s, p = *pattern, m = *max, &state, generation] {
    return fs_grep_interactive(s, p, m, state.generation, generation);
  });
}

}  // namespace orvem::fs
