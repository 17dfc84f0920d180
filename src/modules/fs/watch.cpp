/*
 * Keeps reference-counted, non-recursive directory watches over one platform event source and
 * turns their raw events into batched lists of changed paths. watch_add filters request paths,
 * starts the FsWatcher on first use under FsWatchState's mutex, and counts registrations per
 * canonical directory. watch_remove releases those registrations and drops the kernel watch with
 * the last one. The watcher's own thread loops in run: it waits on the source for at most the
 * batch's wait time, maps events to paths through two mutex-guarded maps in collect, and hands
 * each complete ChangeBatch to emit. Destroying the watcher stops the source, which ends run, and
 * then joins the thread.
 */
#include "modules/fs/watch.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "modules/fs/state.h"
#include "modules/workspace/registry.h"

namespace orvem::fs {

namespace {
// Matched against the final component of a requested directory by exact whole name, with a linear
// scan.
constexpr std::array<std::string_view, 51> kSkipDirs = {
    ".git",          ".hg",           ".svn",          ".jj",           "node_modules",
    "bower_components", ".pnpm-store", ".yarn",         "dist",          "build",
    "out",           ".next",         ".nuxt",         ".svelte-kit",   ".astro",
    ".vite",         ".turbo",        ".parcel-cache", ".angular",      ".vercel",
    ".netlify",      ".output",       ".cache",        "target",        "__pycache__",
    ".venv",         "venv",          ".tox",          ".nox",          ".mypy_cache",
    ".pytest_cache", ".ruff_cache",   ".ipynb_checkpoints", ".eggs",    ".gradle",
    "obj",           "vendor",        "_build",        "deps",          ".dart_tool",
    "dist-newstyle", ".stack-work",   ".build",        "zig-cache",     "zig-out",
    "cmake-build-debug", "cmake-build-release", ".idea", "coverage",    ".nyc_output",
    ".terraform",
};

// Stack size in bytes (256 KiB) for the watch thread spawned in start.
constexpr size_t kWatchThreadStack = 256 * 1024;
}  // namespace

bool is_watch_skipped_name(std::string_view name) {
  return std::find(kSkipDirs.begin(), kSkipDirs.end(), name) != kSkipDirs.end();
}

// ---- batching ----

void ChangeBatch::add(const std::string& path, const std::string& dir, SteadyTime now) {
  // The first path of a batch fixes its deadline and later adds never move it, so a steady stream
  // of events still completes the batch kSpan after it opened.
  if (!open_) {
    open_ = true;
    deadline_ = now + kSpan;
  }
  const std::string& named = text::is_valid_utf8(path) ? path : dir;
  // Once kMaxPaths distinct names are held, a new name is replaced by its directory, which may
  // itself be new, so the set grows past the cap only by directory names; a name already present
  // is simply kept.
  if (paths_.size() >= kMaxPaths && !paths_.count(named)) {
    paths_.insert(dir);
    return;
  }
  paths_.insert(named);
}

std::optional<std::chrono::milliseconds> ChangeBatch::wait_time(SteadyTime now) const {
  if (!open_) return std::nullopt;
  // The remaining time is rounded up to whole milliseconds and then held between 0 and kQuiet:
  // with the batch opened at 0 ms, the wait is 150 ms at 200 ms and 100 ms at 900 ms, and it is 0
  // past the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
  return std::clamp(left, std::chrono::milliseconds(0), kQuiet);
}

bool ChangeBatch::complete_after(bool got_events, SteadyTime now) const {
  // A wait that ended without events means a quiet spell or a reached deadline, so the batch is
  // done; a wait that brought events completes it only at or past the deadline. A closed batch is
  // never complete.
  return open_ && (!got_events || now >= deadline_);
}

std::vector<std::string> ChangeBatch::take() {
  // Paths come out in std::set order, sorted by bytes, each listed once.
  std::vector<std::string> out(paths_.begin(), paths_.end());
  paths_.clear();
  open_ = false;
  return out;
}

// ---- watcher ----

FsWatcher::FsWatcher(platform::DirEventSource source, Emit emit, Clock clock)
    : source_(std::move(source)), emit_(std::move(emit)), clock_(std::move(clock)) {}

Result<std::unique_ptr<FsWatcher>> FsWatcher::start(Emit emit, Clock clock) {
  // A default-constructed clock is replaced by the steady clock, so run can always call clock_.
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  auto source = platform::DirEventSource::open();
  if (!source) return std::move(source).take_error();
  std::unique_ptr<FsWatcher> w(new FsWatcher(std::move(*source), std::move(emit), std::move(clock)));
  // The thread holds a raw pointer, which stays valid because the destructor joins the thread
  // before any member is destroyed; if spawning fails, w is destroyed on return with no thread to
  // join.
  auto thread = NamedThread::spawn("orvem-fs-watch", kWatchThreadStack, [p = w.get()] { p->run(); });
  if (!thread) return std::move(thread).take_error();
  w->thread_ = std::move(*thread);
  return w;
}

FsWatcher::~FsWatcher() {
  // The source is stopped before the join because run returns only when a wait reports Stopped,
  // and while no batch is open that wait has no limit, so joining first could block forever.
  source_.stop();
  if (thread_.joinable()) thread_.join();
}

Status FsWatcher::add(const std::string& dir) {
  std::lock_guard g(mu_);
  // Adding an already watched directory changes nothing, so registration counts are kept in
  // watch_add, not here.
  if (watch_by_dir_.count(dir)) return ok_status();
  auto wd = source_.add(dir);
  if (!wd) return std::move(wd).take_error();
  watch_by_dir_[dir] = *wd;
  // One descriptor can stand for several paths (see remove), so each descriptor maps to a set of
  // paths.
  dirs_by_watch_[*wd].insert(dir);
  return ok_status();
}

void FsWatcher::remove(const std::string& dir) {
  std::lock_guard g(mu_);
  auto it = watch_by_dir_.find(dir);
  if (it == watch_by_dir_.end()) return;
  const int wd = it->second;
  watch_by_dir_.erase(it);
  auto& dirs = dirs_by_watch_[wd];
  dirs.erase(dir);
  // Two paths of one directory share the kernel's watch: it goes with the last of them.
  if (dirs.empty()) {
    dirs_by_watch_.erase(wd);
    source_.remove(wd);
  }
}

bool FsWatcher::watching(const std::string& dir) const {
  std::lock_guard g(mu_);
  return watch_by_dir_.count(dir) > 0;
}

void FsWatcher::collect(const std::vector<platform::DirEvent>& events, SteadyTime now) {
  std::lock_guard g(mu_);
  // Called only from the watch thread, but under mu_ because add and remove may change the maps at
  // the same time.
  for (const auto& ev : events) {
    if (ev.overflow) {
      // Events were lost: any watched directory may have changed.
      for (const auto& [dir, wd] : watch_by_dir_) batch_.add(dir, dir, now);
      continue;
    }
    auto it = dirs_by_watch_.find(ev.watch);
    // Events for a descriptor that is no longer mapped, such as one just removed, are dropped.
    if (it == dirs_by_watch_.end()) continue;
    for (const auto& dir : it->second) {
      // Each path mapped to the descriptor gets its own entry, joined to the event's name with one
      // slash: a change to "a" is "/a" under "/" and "/x/a" under "/x". An event without a name
      // reports the directory itself.
      batch_.add(ev.name.empty() ? dir : (dir == "/" ? "/" : dir + "/") + ev.name, dir, now);
    }
    if (ev.gone) {
      // The kernel dropped the watch; a later fs_watch_add of the path watches it afresh.
      for (const auto& dir : it->second) watch_by_dir_.erase(dir);
      dirs_by_watch_.erase(it);
    }
  }
}

void FsWatcher::run() {
  std::vector<platform::DirEvent> raw;
  for (;;) {
    raw.clear();
    // The wait time is read before blocking; it is none while no batch is open, so the thread
    // sleeps until events arrive or it is stopped.
    const auto wait = source_.wait(batch_.wait_time(clock_()), raw);
    if (wait == platform::DirEventSource::Wait::Stopped) return;
    const SteadyTime now = clock_();
    const bool got = wait == platform::DirEventSource::Wait::Events;
    if (got) collect(raw, now);
    // Checked after every wait, including a timeout with no events, which is how a quiet spell
    // closes the batch.
    if (batch_.complete_after(got, now)) {
      auto paths = batch_.take();
      // emit runs on this thread, outside mu_, and an empty batch is not emitted.
      if (!paths.empty()) emit_(std::move(paths));
    }
  }
}

// ---- commands ----

Status watch_add(FsWatchState& state, const workspace::WorkspaceRegistry& registry,
                 const std::vector<std::string>& paths, const FsWatcher::Emit& emit, const FsWatcher::Clock& clock) {
  // Filtering and counting use the canonical form, so different spellings of one directory share a
  // single count.
  std::vector<std::string> dirs;
  for (const auto& p : paths) {
    auto canonical = paths::canonicalize(p);
    if (!canonical || !paths::is_dir(*canonical)) continue;
    // Events name paths as text: a path that is not UTF-8 could not be named exactly.
    if (!text::is_valid_utf8(*canonical)) continue;
    // Only the last component is checked, so a directory below a skipped one, such as build/src,
    // is still watched.
    if (auto name = paths::file_name(*canonical); name && is_watch_skipped_name(*name)) continue;
    if (!registry.contains(*canonical)) continue;
    dirs.push_back(std::move(*canonical));
  }
  if (dirs.empty()) return ok_status();

  {
    std::lock_guard g(state.mu);
    // The watcher and its thread start on the first call that has a usable directory; a start
    // failure leaves state.record empty, so a later call tries again.
    if (!state.record) {
      auto watcher = FsWatcher::start(emit, clock);
      if (!watcher) return std::move(watcher).take_error();
      auto record = std::make_shared<FsWatchRecord>();
      record->watcher = std::move(*watcher);
      state.record = std::move(record);
    }
  }

  std::lock_guard g(state.mu);
  auto& rec = *state.record;
  for (const auto& dir : dirs) {
    auto it = rec.counts.find(dir);
    // A counted directory whose watch the kernel dropped no longer reports watching, so it is
    // added again: a recreated directory with a count of 2 is watched afresh and its count becomes
    // 3.
    const bool counted = it != rec.counts.end() && it->second >= 1;
    if (!counted || !rec.watcher->watching(dir)) {
      // A directory deleted (or moved) since it was first watched is watched again under its path.
      if (auto s = rec.watcher->add(dir); !s) {
        log::debug(kWatchTarget, "fs_watch add " + dir + " failed: " + s.error());
        // A failed first add is not counted; a failed re-add still counts the registration, so the
        // matching watch_remove stays balanced.
        if (!counted) continue;
      }
    }
    if (counted) {
      ++it->second;
    } else {
      rec.counts[dir] = 1;
    }
  }
  return ok_status();
}

void watch_remove(FsWatchState& state, const std::vector<std::string>& paths) {
  std::vector<std::string> dirs;
  dirs.reserve(paths.size());
  for (const auto& p : paths) {
    auto canonical = paths::canonicalize(p);
    // A path that cannot be canonicalized is looked up as given.
    dirs.push_back(canonical ? std::move(*canonical) : p);
  }
  std::lock_guard g(state.mu);
  if (!state.record) return;
  auto& rec = *state.record;
  for (const auto& dir : dirs) {
    auto it = rec.counts.find(dir);
    // Counts above one are only decremented. The last release, or a path that was never counted,
    // removes the watch, which does nothing when the watcher does not hold that path.
    if (it != rec.counts.end() && it->second >= 2) {
      --it->second;
      continue;
    }
    if (it != rec.counts.end()) rec.counts.erase(it);
    rec.watcher->remove(dir);
  }
}

void stop_watching(FsWatchState& state) {
  std::shared_ptr<FsWatchRecord> record;
  {
    std::lock_guard g(state.mu);
    // Moving the record out under the lock leaves state.record empty, so a later watch_add starts
    // a fresh watcher.
    record = std::move(state.record);
  }
  record.reset();  // joins the thread outside the lock
}

}  // namespace orvem::fs
