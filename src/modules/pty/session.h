// One terminal session: the user's shell in a pseudo-terminal, and the three threads that carry its
// output to the page.
//
//   reader  "orvem-pty-reader"  reads the master end, answers device-attribute queries, watches for
//                               agent signals, queues the rest, and writes queued input; while the
//                               queue is full it stops reading, so the program waits for the page
//   flusher "orvem-pty-flusher" sends queued output on `onData`, a few milliseconds' worth at a time
//   waiter  "orvem-pty-waiter"  waits for the shell, lets the reader finish, stops the flusher, sends
//                               what is left and then the exit code on `onExit`, and takes the
//                               session out of PtyState
//
// The waiter joins the reader and the flusher before its own sends, so the page gets the output in
// order and the exit code last. The waiter is detached; PtyState counts it (and the release threads)
// so that tests can wait for every session thread to end. Once the shell is reaped, or the session is
// closed, the reader drains what the terminal still holds and ends, even when a background process
// keeps the terminal open.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/process.h"
#include "core/result.h"
#include "host/app.h"
#include "host/channel.h"
#include "modules/pty/output_queue.h"
#include "modules/pty/pty_device.h"
#include "modules/workspace/workspace_env.h"
#include "platform/pty.h"

namespace orvem::pty {

class PtySession {
 public:
  PtySession(uint32_t id, std::shared_ptr<proc::Child> child, std::shared_ptr<PtyDevice> device,
             std::shared_ptr<std::atomic<bool>> exited, uint32_t pid,
             std::shared_ptr<PtyOutputQueue> output = nullptr);
  // Sends SIGHUP to a shell still running and lets the reader end.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  uint32_t id() const { return id_; }
  uint32_t pid() const { return pid_; }
  bool exited() const { return exited_->load(std::memory_order_acquire); }

  // SIGHUP to the shell alone (not its group), under the killer lock. False when it was already reaped.
  bool kill();
  // Input for the shell; never blocks (see PtyDevice). Input that interrupts the foreground program
  // (the terminal's interrupt character while it makes signals) first skips the output still queued
  // from before, so the shell's answer shows at once.
  Status write(std::string_view bytes);
  // Under the master lock.
  Status resize(uint16_t rows, uint16_t cols);
  Result<pid_t> foreground_process_group();

 private:
  const uint32_t id_;
  std::mutex killer_mu_;
  std::shared_ptr<proc::Child> killer_;
  std::shared_ptr<PtyDevice> writer_;
  std::mutex master_mu_;
  std::shared_ptr<std::atomic<bool>> exited_;
  const uint32_t pid_;
  std::shared_ptr<PtyOutputQueue> output_;
};

struct SessionStart {
  uint32_t id = 0;
  uint16_t cols = 80;
  uint16_t rows = 24;
  std::optional<std::string> cwd;
  workspace::WorkspaceEnv workspace;  // accepted, not used on this platform
  std::optional<std::string> shell;
  bool blocks = false;
  host::Channel on_data;
  host::Channel on_exit;
};

struct StartedSession {
  std::shared_ptr<PtySession> session;
  platform::PtySize size;
  // The key the integration scripts put into their marks (mark_key.h); only the page learns it.
  std::string mark_key;
  // The program started as the shell.
  std::string shell_path;
};

// Starts the shell and the session's threads. Blocks while it writes files and spawns, so it runs on
// the blocking pool. The error is the failing step's text.
Result<StartedSession> spawn_pty_session(host::App& app, SessionStart start);

// How long the reader keeps reading once the end is requested: it stops after this much silence, and
// at the latest after kDrainMax even when a background process keeps writing.
inline constexpr std::chrono::milliseconds kDrainIdle{100};
inline constexpr std::chrono::milliseconds kDrainMax{2000};

}  // namespace orvem::pty
