/*
 * Host handlers for file commands: stat, read and write, images, canonical paths, create, rename,
 * copy, trash and watch. Each handler reads its arguments on the calling thread and answers a bad
 * one at once with reply_error. Quick operations reply inline. Slow ones move the request's
 * responder into a shared pointer and answer from the blocking pool. Writes go through one static
 * WriteLane that runs them strictly in the order they were posted. Successful writes and watched
 * changes are announced as global events through the App.
 */
#include "modules/fs/file_commands.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "host/args.h"
#include "host/reply.h"
#include "modules/fs/copy.h"
#include "modules/fs/file_ops.h"
#include "modules/fs/image.h"
#include "modules/fs/state.h"
#include "modules/fs/watch.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::fs {

namespace {

using SharedResponder = std::shared_ptr<host::Responder>;

SharedResponder take_responder(host::Request& req) {
  return std::make_shared<host::Responder>(std::move(req.responder));
}

// A result that holds JSON resolves with its value, and an error rejects with its text.
void answer(host::Responder& r, Result<Json> result) {
  if (result) {
    r.resolve(std::move(*result));
  } else {
    r.reject(result.error());
  }
}

// A Status carries no value, so success resolves with null.
void answer(host::Responder& r, const Status& s) {
  if (s) {
    r.resolve(nullptr);
  } else {
    r.reject(s.error());
  }
}

// Writes run one after another in the order they were asked for, off the main thread (each waits for
// the disk), so a later save of a file never loses to an earlier one.
class WriteLane {
 public:
  // Only a post made while the lane is idle starts a drain; later posts join the queue that drain
  // is already working through, so at most one job runs at a time. For example, if B is posted
  // while A runs, B is queued and runs once A returns.
  void post(host::Runtime& rt, std::function<void()> job) {
    std::lock_guard g(mu_);
    queue_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
    rt.spawn_blocking_detached([this] { drain(); });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard g(mu_);
        // running_ is cleared under the same lock that post checks, so a job posted just after the
        // queue empties starts a new drain instead of being stranded.
        if (queue_.empty()) {
          running_ = false;
          return;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // The job runs outside the lock, so posts that arrive during a slow write only queue up and
      // do not wait for the disk.
      job();
    }
  }

  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
};

WriteLane& write_lane() {
  // There is one lane for every write, whatever the file, so saves of different files also wait
  // for each other.
  static WriteLane lane;
  return lane;
}

// Reads the `path` and `workspace` arguments, the form most commands here share.
Result<std::string> path_and_workspace(const host::Args& a) {
  // A workspace argument that cannot be read fails the whole call; on success only the path is
  // returned.
  auto path = a.text("path");
  if (!path) return path;
  auto ws = workspace::read_workspace_arg(a);
  if (!ws) return std::move(ws).take_error();
  return path;
}

}  // namespace

void cmd_fs_stat(host::App&, host::Request& req) {
  auto path = path_and_workspace(host::Args(req));
  if (!path) return host::reply_error(req, path.error());
  auto st = stat_path(*path);
  if (!st) return host::reply_error(req, st.error());
  host::reply_ok(req, st->to_json());
}

// Reading (up to 10 MiB, or a slow disk) happens on the blocking pool; the call still answers once.
void cmd_fs_read_file(host::App& app, host::Request& req) {
  auto path = path_and_workspace(host::Args(req));
  if (!path) return host::reply_error(req, path.error());
  // The path is moved into the job, and the responder is answered exactly once from the pool
  // thread.
  app.runtime().spawn_blocking_detached([r = take_responder(req), path = std::move(*path)] {
    auto c = read_file_content(path);
    if (!c) return r->reject(c.error());
    r->resolve(c->to_json());
  });
}

void cmd_fs_write_file(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto path = a.text("path");
  if (!path) return host::reply_error(req, path.error());
  // Moved, not copied: the content can be megabytes, and this runs on the main thread.
  auto content = host::take_text(req, "content");
  if (!content) return host::reply_error(req, content.error());
  auto ws = workspace::read_workspace_arg(a);
  if (!ws) return host::reply_error(req, ws.error());
  auto source = a.opt_text("source");
  if (!source) return host::reply_error(req, source.error());
  // The job runs later on the lane, so each captured value is moved in, and the handler returns
  // before the write starts.
  write_lane().post(app.runtime(), [&app, r = take_responder(req), path = std::move(*path),
                                    content = std::move(*content), source = std::move(*source)] {
    auto s = write_file_replacing(path, content);
    if (!s) return r->reject(s.error());
    // The event is sent only after the write succeeds and before the reply, with `source` included
    // only when the caller gave one.
    Json payload = Json::object();
    payload["path"] = path;
    if (source) payload["source"] = *source;
    app.emit_global_event("fs:file-written", payload);
    r->resolve(nullptr);
  });
}

void cmd_fs_read_image_base64(host::App& app, host::Request& req) {
  auto path = host::Args(req).text("path");
  if (!path) return host::reply_error(req, path.error());
  app.runtime().spawn_blocking_detached(
      [r = take_responder(req), path = std::move(*path)] { answer(*r, read_image_base64(path)); });
}

void cmd_fs_write_temp_image(host::App&, host::Request& req) {
  const host::Args a(req);
  auto data = a.text("base64");
  if (!data) return host::reply_error(req, data.error());
  auto media = a.text("mediaType");
  if (!media) return host::reply_error(req, media.error());
  // Decoding and writing the temp image happen inline on the calling thread, unlike image reading,
  // which goes to the pool.
  auto written = write_temp_image(*data, *media);
  if (!written) return host::reply_error(req, written.error());
  host::reply_ok(req, *written);
}

void cmd_fs_canonicalize(host::App&, host::Request& req) {
  auto path = path_and_workspace(host::Args(req));
  if (!path) return host::reply_error(req, path.error());
  auto c = canonical_text(*path);
  if (!c) return host::reply_error(req, c.error());
  host::reply_ok(req, *c);
}

void cmd_fs_create_dir(host::App&, host::Request& req) {
  auto path = path_and_workspace(host::Args(req));
  if (!path) return host::reply_error(req, path.error());
  host::reply_status(req, create_dir(*path));
}

void cmd_fs_create_file(host::App&, host::Request& req) {
  auto path = path_and_workspace(host::Args(req));
  if (!path) return host::reply_error(req, path.error());
  host::reply_status(req, create_file(*path));
}

void cmd_fs_rename(host::App&, host::Request& req) {
  const host::Args a(req);
  auto from = a.text("from");
  if (!from) return host::reply_error(req, from.error());
  auto to = a.text("to");
  if (!to) return host::reply_error(req, to.error());
  auto ws = workspace::read_workspace_arg(a);
  if (!ws) return host::reply_error(req, ws.error());
  // The rename runs inline and answers with the Status from rename_entry.
  host::reply_status(req, rename_entry(*from, *to));
}

// A folder copy can take minutes: it runs on the blocking pool and answers when done.
void cmd_fs_copy(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto sources = a.texts("sources");
  if (!sources) return host::reply_error(req, sources.error());
  auto dest = a.text("destDir");
  if (!dest) return host::reply_error(req, dest.error());
  auto ws = workspace::read_workspace_arg(a);
  if (!ws) return host::reply_error(req, ws.error());
  app.runtime().spawn_blocking_detached(
      [r = take_responder(req), sources = std::move(*sources), dest = std::move(*dest)] {
        // copy_into stops at the first source that fails; sources copied before it stay, and the
        // reply carries that error.
        answer(*r, copy_into(sources, dest));
      });
}

void cmd_fs_delete(host::App& app, host::Request& req) {
  auto path = path_and_workspace(host::Args(req));
  if (!path) return host::reply_error(req, path.error());
  // Moving the entry to the trash runs on the pool and answers null or the error text.
  app.runtime().spawn_blocking_detached(
      [r = take_responder(req), path = std::move(*path)] { answer(*r, trash_entry(path)); });
}

void cmd_fs_watch_add(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto paths = a.texts("paths");
  if (!paths) return host::reply_error(req, paths.error());
  auto ws = workspace::read_workspace_arg(a);
  if (!ws) return host::reply_error(req, ws.error());
  // The watcher calls emit with the paths that changed, and each call becomes one fs:changed event
  // carrying them.
  auto emit = [&app](std::vector<std::string> changed) {
    Json payload = Json::object();
    payload["paths"] = std::move(changed);
    app.emit_global_event("fs:changed", payload);
  };
  // The watch state and the workspace registry come from the App's shared state, and the reply is
  // the Status from watch_add.
  host::reply_status(req, watch_add(app.state<FsWatchState>(), app.state<workspace::WorkspaceRegistry>(), *paths,
                                    emit));
}

void cmd_fs_watch_remove(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto paths = a.texts("paths");
  if (!paths) return host::reply_error(req, paths.error());
  auto ws = workspace::read_workspace_arg(a);
  if (!ws) return host::reply_error(req, ws.error());
  // watch_remove returns nothing here, so once the paths and workspace are read, the call always
  // answers ok.
  watch_remove(app.state<FsWatchState>(), *paths);
  host::reply_ok(req);
}

}  // namespace orvem::fs
