// One language server: the program the page named, started in a process group of its own with three
// pipes, and four threads beside it:
//   orvem-lsp-reader-{id}    reads frames from the server's output and sends each body on onMessage
//   orvem-lsp-stderr-{id}    keeps the last 8 lines of the server's stderr (512 bytes each at most)
//   orvem-lsp-memwatch-{id}  kills the server once its resident memory exceeds the budget
//   orvem-lsp-waiter-{id}    waits for the server, gives the reader and stderr threads 500 ms to
//                            deliver what it wrote, takes the session out of LspState, sends one
//                            LspExitInfo on onExit, then stops the reader and stderr threads (a
//                            descendant in another group may keep the pipes open)
// Channel sends happen only on the reader and waiter threads with no lock held: a page that falls
// behind slows the reader and so the server, never a command. The threads hold the session weakly and
// the waiter holds only the process handle, so LspState's entry is what keeps a server alive: taking
// it out (lsp_kill, replacement, exit) releases the last reference, which kills the server.
//
// kill() never waits for a write in progress: a write blocked on a server that stopped reading is
// woken and fails, the group is signalled before the server can be reaped (so a reused pid or group is
// never reached), and only then is the input closed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "host/channel.h"

namespace orvem::lsp {

struct LspState;

// A flag that one thread sets once and others may wait for.
class OnceFlag {
 public:
  void set();
  bool is_set() const { return set_.load(std::memory_order_acquire); }
  // True when set, now or within `d`.
  bool wait_for(std::chrono::milliseconds d);

 private:
  std::atomic<bool> set_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

// When the memory watch looks: not during the first `quiet` after the start, then every `interval`.
struct MemWatchTiming {
  std::chrono::milliseconds quiet{120000};
  std::chrono::milliseconds interval{30000};
};

struct LspSpawn {
  uint32_t id = 0;
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // on top of the process's and LoginEnv
  std::string root;                                       // canonical, authorised
  std::optional<uint64_t> max_rss_mb;                     // 4096 when absent
  host::Channel on_message;
  host::Channel on_exit;
  MemWatchTiming memwatch;
};

class LspSession {
 public:
  static constexpr uint64_t kDefaultBudgetMb = 4096;

  // Finds and starts the server and its threads (blocking: may wait for the login environment).
  // Errors: "lsp: binary not found: {}", "lsp spawn failed for {}: {}", the pipe errors, or the OS
  // text of a thread that could not start.
  static Result<std::shared_ptr<LspSession>> spawn(std::shared_ptr<LspState> state, LspSpawn req);

  // A session around a started server whose process leads its own group (its input piped).
  explicit LspSession(std::unique_ptr<proc::Child> child);
  LspSession(uint32_t id, std::shared_ptr<proc::Child> child);
  ~LspSession();  // the last release kills the server
  LspSession(const LspSession&) = delete;
  LspSession& operator=(const LspSession&) = delete;

  // Writes one framed message under the input lock, so frames of concurrent senders never interleave.
  // Errors: "lsp session stdin closed" (killed, also while the write waited), "lsp write failed: {}".
  Status send(std::string_view message);

  // Ends the server and everything in its group; never fails, and a second call does no harm.
  void kill();

  uint32_t id() const { return id_; }
  proc::Child& child() { return *child_; }
  bool exited() const { return exited_->is_set(); }

 private:
  friend struct SessionThreads;

  const uint32_t id_;
  std::shared_ptr<proc::Child> child_;
  std::shared_ptr<OnceFlag> exited_ = std::make_shared<OnceFlag>();
  UniqueFd cancel_;  // readable once kill() began: wakes a write waiting for the server
  std::mutex stdin_mu_;
  UniqueFd stdin_;
};

// LspExitInfo as the page receives it: {"code", "stderrTail", "reason"}.
Json exit_info_json(std::optional<int> code, const std::vector<std::string>& stderr_tail,
                    const std::optional<std::string>& reason);

// The stderr tail: at most 8 lines of at most 512 bytes, oldest first. Fed the pipe's bytes.
class StderrTail {
 public:
  static constexpr size_t kLines = 8;
  static constexpr size_t kLineBytes = 512;

  explicit StderrTail(uint32_t id = 0) : id_(id) {}
  void feed(std::string_view bytes);
  // At the end of the stream: the unfinished line counts.
  void finish();
  std::vector<std::string> lines() const;

 private:
  void push_line();

  const uint32_t id_;
  std::string line_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The memory-watch reason text.
std::string memory_budget_reason(uint64_t budget_mb, uint64_t resident_mb);

}  // namespace orvem::lsp
