#include "modules/pty/output_queue.h"

#include <utility>

#include "modules/pty/backlog.h"

namespace orvem::pty {

uint64_t PtyOutputQueue::push(std::string_view chunk) {
  uint64_t dropped = 0;
  {
    std::lock_guard g(mu_);
    if (buffer_.size() + chunk.size() > OUTPUT_QUEUE_CAP) {
      // The marks go on: the interface still learns where commands end and with what status.
      std::string kept = marks_of(buffer_);
      dropped = buffer_.size() - kept.size();
      buffer_.clear();
      buffer_.append(BACKPRESSURE_NOTICE);
      buffer_.append(kept);
    }
    buffer_.append(chunk);
    cond_.notify_one();
  }
  return dropped;
}

uint64_t PtyOutputQueue::skip_backlog() {
  std::lock_guard g(mu_);
  if (buffer_.size() <= INTERRUPT_SKIP_MIN) return 0;
  std::string kept = marks_of(buffer_);
  const uint64_t skipped = buffer_.size() - kept.size();
  buffer_.assign(INTERRUPT_NOTICE);
  buffer_.append(kept);
  cond_.notify_one();
  return skipped;
}

std::string PtyOutputQueue::take() {
  std::lock_guard g(mu_);
  return std::exchange(buffer_, std::string());
}

std::string PtyOutputQueue::take(size_t max) {
  std::lock_guard g(mu_);
  if (buffer_.size() <= max) return std::exchange(buffer_, std::string());
  std::string front = buffer_.substr(0, max);
  buffer_.erase(0, max);
  return front;
}

size_t PtyOutputQueue::size() const {
  std::lock_guard g(mu_);
  return buffer_.size();
}

}  // namespace orvem::pty
