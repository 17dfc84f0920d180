// Terminal sessions by id and the next id, plus a count of the session threads that nobody joins (each
// session's waiter, and the threads that release closed sessions).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

namespace orvem::pty {

class PtySession;

// Counts running detached threads.
class DetachedThreads {
 public:
  void begin();
  void end();
  // True when none runs (any more) within `timeout`.
  bool wait_idle(std::chrono::milliseconds timeout);
  size_t running() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t running_ = 0;
};

struct PtyState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::pty::PtyState";

  std::shared_mutex mu;
  std::map<uint32_t, std::shared_ptr<PtySession>> sessions;
  std::atomic<uint32_t> next_id{1};
  DetachedThreads detached;

  // Under the read lock.
  std::shared_ptr<PtySession> get(uint32_t id);
  // Under the write lock; none when the id is not in the table.
  std::shared_ptr<PtySession> remove(uint32_t id);
  void insert(uint32_t id, std::shared_ptr<PtySession> session);
  // Moves every session out; the table is left empty.
  std::vector<std::pair<uint32_t, std::shared_ptr<PtySession>>> drain();
};

// Releases `session` on a detached thread "orvem-pty-drop-{id}" (closing can block); with `timed` the
// release is measured and logged. The process ends when the thread cannot be started.
void release_on_thread(PtyState& state, uint32_t id, std::shared_ptr<PtySession> session, bool timed);

}  // namespace orvem::pty
