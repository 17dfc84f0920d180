// Background jobs: /bin/sh command lines that run on after the call returns, their merged standard
// output and error kept in a bounded log (the newest 4 MiB) that the page polls by byte offset. Jobs
// stay listed, finished or not, for the life of the process. Their output is never logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/process.h"
#include "core/result.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::shell {

struct ShellState;

// The newest `cap` bytes of a job's output, with the offset just past the newest byte (`total`) and
// the count of bytes discarded from the front. Not locked itself: the job's mutex guards it.
class JobLog {
 public:
  static constexpr size_t kCap = 4194304;
  static constexpr size_t kInitialCapacity = 65536;

  explicit JobLog(size_t cap = kCap);  // cap > 0

  void append(std::string_view bytes);

  // The kept bytes from `since` on (from the oldest kept byte when `since` is absent, older than
  // that, or past the end: then nothing).
  std::string copy_since(std::optional<uint64_t> since) const;

  uint64_t total() const { return total_; }
  uint64_t dropped() const { return dropped_; }
  size_t kept() const { return size_; }
  size_t capacity() const { return ring_.size(); }

 private:
  void grow_to(size_t needed);

  size_t cap_;
  std::vector<char> ring_;
  size_t head_ = 0;  // index of the oldest kept byte
  size_t size_ = 0;
  uint64_t total_ = 0;
  uint64_t dropped_ = 0;
};

// Holds back a multi-byte UTF-8 character that a read cut short until its remaining bytes arrive, so
// that the log never holds half a character between two pieces (nor between the two streams).
class Utf8ChunkJoiner {
 public:
  // The bytes that can go out now: everything up to an incomplete character at the end.
  std::string feed(std::string_view chunk);
  // At end of stream: whatever was held back, complete or not.
  std::string finish();

 private:
  std::string pending_;
};

class BackgroundJob {
 public:
  BackgroundJob(std::string command, std::optional<std::string> cwd, std::shared_ptr<proc::Child> child,
                uint64_t started_at_ms);
  // The last holder kills a shell that still runs.
  ~BackgroundJob();

  const std::string command;
  const std::optional<std::string> cwd;
  const uint64_t started_at_ms;
  const std::shared_ptr<proc::Child> child;

  std::mutex log_mu;
  JobLog log;

  // Written once by the waiter, `exited` last; read `exited` first.
  std::atomic<int32_t> exit_code{0};
  std::atomic<bool> exited{false};
  std::atomic<bool> signalled{false};
  // Streams whose reader has not reached end of file yet.
  std::atomic<int> open_streams{2};

  // SIGKILL to the shell unless it was reaped; errors ignored. Descendants are left alone.
  void kill();
  // Whether the shell has ended, and its exit code when it exited by itself (none after a signal or
  // a failed wait), read in that order.
  struct End {
    bool exited = false;
    std::optional<int32_t> exit_code;
  };
  End end() const;
};

struct BackgroundLogChunk {
  std::string bytes;  // decoded, invalid sequences replaced
  uint64_t next_offset = 0;
  uint64_t dropped = 0;
  bool exited = false;
  std::optional<int32_t> exit_code;

  // {bytes, next_offset, dropped, exited, exit_code}
  Json to_json() const;
};

struct BackgroundJobInfo {
  uint32_t handle = 0;
  std::string command;
  std::optional<std::string> cwd;
  uint64_t started_at_ms = 0;
  bool exited = false;
  std::optional<int32_t> exit_code;

  // {handle, command, cwd, started_at_ms, exited, exit_code}
  Json to_json() const;
};

// Checks the directory, starts the shell and its two readers and waiter, and stores the job.
Result<uint32_t> spawn_background_job(ShellState& state, const workspace::WorkspaceRegistry& reg,
                                      const std::string& command, const std::optional<std::string>& cwd,
                                      const std::optional<workspace::WorkspaceEnv>& ws);

Result<BackgroundLogChunk> background_logs(ShellState& state, uint32_t handle, std::optional<uint64_t> since);
// Nothing happens for an unknown handle or a finished job.
void kill_background_job(ShellState& state, uint32_t handle);
std::vector<BackgroundJobInfo> list_background_jobs(ShellState& state);

}  // namespace orvem::shell
