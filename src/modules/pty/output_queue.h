// Terminal output on its way to the page: the reader appends, the flusher and the waiter take.
// Nothing a program writes is dropped. When the page takes output slower than the program writes it,
// the queue fills to its cap and the reader stops reading the terminal until the flusher has taken
// some (has_room), so the program's writes wait, as in any terminal, and memory stays bounded. The one
// exception is the user's interrupt (skip_backlog): output queued before it gives way to a notice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace orvem::pty {

// The reader stops reading once this much is queued; a read already made still goes in whole.
inline constexpr size_t OUTPUT_QUEUE_CAP = 4 * 1024 * 1024;
// Ends any control sequence the skipped bytes left open (CAN) and the colours they set, then a dim
// one-line notice. The terminal is not reset: that would take the command blocks on the screen
// with it, the running one included, which then never gets its status.
inline constexpr std::string_view INTERRUPT_NOTICE =
    "\x18\x1b[0m\r\n"
    "\x1b[2m[orvem: output skipped after interrupt]\x1b[0m\r\n";
// Output queued when the user interrupts is skipped only past this much: less shows at once anyway.
inline constexpr size_t INTERRUPT_SKIP_MIN = 64 * 1024;

class PtyOutputQueue {
 public:
  // `on_room` is called (on the thread that made room, under no lock of the caller's) when the reader
  // was told there is no room and now there is.
  explicit PtyOutputQueue(std::function<void()> on_room = {}) : on_room_(std::move(on_room)) {}

  // Appends one chunk and wakes one waiter. Once the queue is abandoned, the chunk is discarded.
  void push(std::string_view chunk);
  // Reader: whether it may read more. When not, the next take that brings the queue under its cap
  // calls `on_room`.
  bool has_room();
  // The user interrupted the program: the output queued before that (when more than
  // INTERRUPT_SKIP_MIN) gives way to INTERRUPT_NOTICE and the marks it carried, so that what the
  // shell writes next shows at once. Returns the number of bytes skipped.
  uint64_t skip_backlog();
  // Nobody will take output any more (the page let the channel go): what is queued and everything
  // pushed later is discarded, so the reader never waits for room again.
  void abandon();
  // Takes everything queued (the queue starts anew).
  std::string take();
  // Takes the oldest `max` bytes at most.
  std::string take(size_t max);
  // Flusher side: waits until bytes are queued or `stop` is set, at most `max_wait`; returns whether
  // bytes are queued.
  template <typename Pred>
  bool wait_for_bytes(Pred stop, std::chrono::milliseconds max_wait);
  void notify_one() { cond_.notify_one(); }
  void notify_all() { cond_.notify_all(); }
  size_t size() const;
  // The most that was ever queued at once.
  size_t most_queued() const;

 private:
  // Lock held; true when `on_room` is due.
  bool room_made_locked();
  // Lock held: takes the oldest `max` bytes at most.
  std::string take_locked(size_t max);

  const std::function<void()> on_room_;
  mutable std::mutex mu_;
  std::condition_variable cond_;
  // In pieces, so that taking from the front of a full queue never moves what stays behind.
  std::deque<std::string> pieces_;
  size_t front_offset_ = 0;  // bytes of pieces_.front() already taken
  size_t size_ = 0;
  size_t most_ = 0;
  bool room_wanted_ = false;
  bool abandoned_ = false;
};

template <typename Pred>
bool PtyOutputQueue::wait_for_bytes(Pred stop, std::chrono::milliseconds max_wait) {
  std::unique_lock lk(mu_);
  if (size_ == 0 && !stop()) cond_.wait_for(lk, max_wait);
  return size_ != 0;
}

}  // namespace orvem::pty
