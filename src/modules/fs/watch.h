// Watching directories for changes: reference-counted, non-recursive watches and one thread,
// "orvem-fs-watch", that gathers the raw events of a burst into one list of changed paths.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/thread.h"
#include "platform/dir_events.h"

namespace orvem::workspace {
class WorkspaceRegistry;
}

namespace orvem::fs {

struct FsWatchState;

inline constexpr std::string_view kWatchTarget = "orvem_lib::modules::fs::watch";

// Dependency folders, build output and tool caches: never watched (exact, case-sensitive names).
bool is_watch_skipped_name(std::string_view name);

using SteadyTime = std::chrono::steady_clock::time_point;

// The paths of one burst of raw events. A batch opens with its first event and is complete after the
// first quiet spell of 150 ms, or once an event arrives 1 s or more after it opened. A path is listed
// once. A flood keeps its memory bounded: past kMaxPaths distinct paths, further changes are reported
// by their directory instead.
class ChangeBatch {
 public:
  static constexpr std::chrono::milliseconds kQuiet{150};
  static constexpr std::chrono::milliseconds kSpan{1000};
  static constexpr size_t kMaxPaths = 4096;

  bool is_open() const { return open_; }
  // `path` is what changed, `dir` the watched directory it lies in. A path that is not valid UTF-8
  // could only be reported as a text naming another file, so its directory stands in for it.
  void add(const std::string& path, const std::string& dir, SteadyTime now);
  // How long to wait for more events: none (without limit) while no batch is open.
  std::optional<std::chrono::milliseconds> wait_time(SteadyTime now) const;
  // After a wait that ended at `now`: whether the batch is complete.
  bool complete_after(bool got_events, SteadyTime now) const;
  // The batch's paths; the batch is closed.
  std::vector<std::string> take();

 private:
  bool open_ = false;
  SteadyTime deadline_{};
  std::set<std::string> paths_;
};

// The watches and the batching thread. Emits each complete batch through `emit`, from its thread.
class FsWatcher {
 public:
  using Emit = std::function<void(std::vector<std::string> paths)>;
  using Clock = std::function<SteadyTime()>;

  // The error is the OS error text of what could not be set up (the thread among them).
  static Result<std::unique_ptr<FsWatcher>> start(Emit emit, Clock clock = {});
  ~FsWatcher();  // stops the thread and waits for it
  FsWatcher(const FsWatcher&) = delete;
  FsWatcher& operator=(const FsWatcher&) = delete;

  // Watches a canonical directory; nothing to do when it is watched already.
  Status add(const std::string& dir);
  void remove(const std::string& dir);
  // Whether `dir` is still watched: a directory deleted or moved away is not.
  bool watching(const std::string& dir) const;

 private:
  FsWatcher(platform::DirEventSource source, Emit emit, Clock clock);
  void run();
  void collect(const std::vector<platform::DirEvent>& events, SteadyTime now);

  platform::DirEventSource source_;
  Emit emit_;
  Clock clock_;
  ChangeBatch batch_;  // the thread's own
  mutable std::mutex mu_;
  std::map<int, std::set<std::string>> dirs_by_watch_;
  std::map<std::string, int> watch_by_dir_;
  NamedThread thread_;
};

// What FsWatchState holds once the first directory is watched.
struct FsWatchRecord {
  std::unique_ptr<FsWatcher> watcher;
  // Canonical directory -> registrations not yet released.
  std::map<std::string, uint64_t> counts;
};

// fs_watch_add: watches each usable directory (existing, a directory, not a skipped name, inside an
// authorised root, a UTF-8 path); the rest are passed over without a word. The error is the OS error
// text when the watcher cannot be started.
Status watch_add(FsWatchState& state, const workspace::WorkspaceRegistry& registry,
                 const std::vector<std::string>& paths, const FsWatcher::Emit& emit,
                 const FsWatcher::Clock& clock = {});
// fs_watch_remove.
void watch_remove(FsWatchState& state, const std::vector<std::string>& paths);
// Stops the watcher and its thread (the program's end, and tests whose application goes away).
void stop_watching(FsWatchState& state);

}  // namespace orvem::fs
