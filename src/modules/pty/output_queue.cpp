#include "modules/pty/output_queue.h"

#include <utility>

namespace orvem::pty {

uint64_t PtyOutputQueue::push(std::string_view chunk) {
  uint64_t dropped = 0;
  {
    std::lock_guard g(mu_);
    if (buffer_.size() + chunk.size() > OUTPUT_QUEUE_CAP) {
      dropped = buffer_.size();
      buffer_.clear();
      buffer_.append(BACKPRESSURE_NOTICE);
    }
    buffer_.append(chunk);
    cond_.notify_one();
  }
  return dropped;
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
