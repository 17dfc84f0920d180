// Terminal output on its way to the page: the reader appends, the flusher and the waiter take.
// The queue is capped: when the page reads slower than the shell writes, the oldest undelivered output
// is dropped and a visible notice takes its place, so memory stays bounded and the newest output wins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace orvem::pty {

inline constexpr size_t OUTPUT_QUEUE_CAP = 4 * 1024 * 1024;
// Resets the page's terminal, then a dim one-line notice.
inline constexpr std::string_view BACKPRESSURE_NOTICE =
    "\x1b"
    "c"
    "\x1b[2m[orvem: dropped output due to backpressure]\x1b[0m\r\n";
static_assert(BACKPRESSURE_NOTICE.size() == 55);

class PtyOutputQueue {
 public:
  PtyOutputQueue() { buffer_.reserve(16384); }

  // Appends one chunk and wakes one waiter. Returns the number of bytes dropped to stay within the cap
  // (0 almost always). A chunk must be smaller than the cap less the notice.
  uint64_t push(std::string_view chunk);
  // Takes everything queued (the queue starts anew).
  std::string take();
  // Takes the oldest `max` bytes at most (everything, without copying, when that is all).
  std::string take(size_t max);
  // Flusher side: waits until bytes are queued or `stop` is set, at most `max_wait`; returns whether
  // bytes are queued.
  template <typename Pred>
  bool wait_for_bytes(Pred stop, std::chrono::milliseconds max_wait);
  void notify_one() { cond_.notify_one(); }
  void notify_all() { cond_.notify_all(); }
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cond_;
  std::string buffer_;
};

template <typename Pred>
bool PtyOutputQueue::wait_for_bytes(Pred stop, std::chrono::milliseconds max_wait) {
  std::unique_lock lk(mu_);
  if (buffer_.empty() && !stop()) cond_.wait_for(lk, max_wait);
  return !buffer_.empty();
}

}  // namespace orvem::pty
