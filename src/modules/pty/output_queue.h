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
// Ends any control sequence the dropped bytes left open (CAN) and the colours they set, then a dim
// one-line notice. The terminal is not reset: that would take the command blocks on the screen
// with it, the running one included, which then never gets its status.
inline constexpr std::string_view BACKPRESSURE_NOTICE =
    "\x18\x1b[0m\r\n"
    "\x1b[2m[orvem: dropped output due to backpressure]\x1b[0m\r\n";
static_assert(BACKPRESSURE_NOTICE.size() == 60);
// The same after the user interrupted a program whose output was still queued.
inline constexpr std::string_view INTERRUPT_NOTICE =
    "\x18\x1b[0m\r\n"
    "\x1b[2m[orvem: output skipped after interrupt]\x1b[0m\r\n";
// Output queued when the user interrupts is skipped only past this much: less shows at once anyway.
inline constexpr size_t INTERRUPT_SKIP_MIN = 64 * 1024;

class PtyOutputQueue {
 public:
  PtyOutputQueue() { buffer_.reserve(16384); }

  // Appends one chunk and wakes one waiter. Returns the number of bytes dropped to stay within the cap
  // (0 almost always). A chunk must be smaller than the cap less the notice.
  uint64_t push(std::string_view chunk);
  // The user interrupted the program: the output queued before that (when more than
  // INTERRUPT_SKIP_MIN) gives way to INTERRUPT_NOTICE and the marks it carried, so that what the
  // shell writes next shows at once. Returns the number of bytes skipped.
  uint64_t skip_backlog();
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
