/*
 * Collects terminal output from a reader into a deque of large string pieces under one mutex and
 * hands it to a consumer through take. has_room lets the reader pause at OUTPUT_QUEUE_CAP bytes;
 * the next take, skip_backlog or abandon that frees room calls on_room_ once, after the lock is
 * released. abandon drops everything and makes later pushes no-ops.
 */
#include "modules/pty/output_queue.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "modules/pty/backlog.h"

namespace orvem::pty {

namespace {
// Reads are small; they are gathered into pieces about as large as the flusher takes. A piece starts
// small, as most output is a prompt or an echo, and grows to its full size at once when a flood
// needs it.
constexpr size_t kPieceSize = 1024 * 1024 - 256;
constexpr size_t kFirstReserve = 64 * 1024;
}  // namespace

void PtyOutputQueue::push(std::string_view chunk) {
  if (chunk.empty()) return;
  std::lock_guard g(mu_);
  if (abandoned_) return;
  if (pieces_.empty() || pieces_.back().size() + chunk.size() > kPieceSize) {
    pieces_.emplace_back();
    pieces_.back().reserve(std::max(kFirstReserve, chunk.size()));
  }
  std::string& back = pieces_.back();
  // A 100-byte chunk into an empty queue starts a piece reserving 64 KiB; when that fills, the
  // next reserve jumps straight to kPieceSize instead of doubling.
  if (back.capacity() < back.size() + chunk.size()) back.reserve(kPieceSize);
  back.append(chunk);
  size_ += chunk.size();
  // most_ keeps the largest size_ ever reached; skip_backlog and take never lower it.
  most_ = std::max(most_, size_);
  cond_.notify_one();
}

bool PtyOutputQueue::has_room() {
  std::lock_guard g(mu_);
  if (abandoned_ || size_ < OUTPUT_QUEUE_CAP) return true;
  room_wanted_ = true;
  return false;
}

bool PtyOutputQueue::room_made_locked() {
  // Fires at most once per refusal from has_room, and only if on_room_ is set.
  if (!room_wanted_ || (!abandoned_ && size_ >= OUTPUT_QUEUE_CAP)) return false;
  room_wanted_ = false;
  return static_cast<bool>(on_room_);
}

std::string PtyOutputQueue::take_locked(size_t max) {
  std::string out;
  if (size_ == 0 || max == 0) return out;
  // A whole piece, not yet taken from, moves out without a copy.
  if (front_offset_ == 0 && pieces_.front().size() == std::min(max, size_)) {
    out = std::move(pieces_.front());
    pieces_.pop_front();
    size_ -= out.size();
    return out;
  }
  // The move applies only when the request ends exactly at the first piece's end; take() with two
  // pieces queued asks for both and so copies.
  out.reserve(std::min(max, size_));
  while (out.size() < max && !pieces_.empty()) {
    std::string& front = pieces_.front();
    const size_t n = std::min(max - out.size(), front.size() - front_offset_);
    out.append(front, front_offset_, n);
    front_offset_ += n;
    if (front_offset_ == front.size()) {
      pieces_.pop_front();
      front_offset_ = 0;
    }
  }
  size_ -= out.size();
  return out;
}

uint64_t PtyOutputQueue::skip_backlog() {
  uint64_t skipped = 0;
  bool room = false;
  {
    std::lock_guard g(mu_);
    if (size_ <= INTERRUPT_SKIP_MIN) return 0;
    // Everything queued is replaced by INTERRUPT_NOTICE followed by what marks_of keeps of it; the
    // return counts only bytes dropped, not the notice.
    const std::string queued = take_locked(size_);
    std::string kept = marks_of(queued);
    skipped = queued.size() - kept.size();
    pieces_.clear();
    pieces_.emplace_back(INTERRUPT_NOTICE);
    pieces_.back().append(kept);
    size_ = pieces_.back().size();
    cond_.notify_one();
    room = room_made_locked();
  }
  if (room) on_room_();
  return skipped;
}

void PtyOutputQueue::abandon() {
  bool room = false;
  {
    std::lock_guard g(mu_);
    abandoned_ = true;
    pieces_.clear();
    front_offset_ = 0;
    size_ = 0;
    room = room_made_locked();
  }
  if (room) on_room_();
}

std::string PtyOutputQueue::take() { return take(std::numeric_limits<size_t>::max()); }

std::string PtyOutputQueue::take(size_t max) {
  std::string out;
  bool room = false;
  {
    std::lock_guard g(mu_);
    out = take_locked(max);
    room = room_made_locked();
  }
  if (room) on_room_();
  return out;
}

size_t PtyOutputQueue::size() const {
  std::lock_guard g(mu_);
  return size_;
}

size_t PtyOutputQueue::most_queued() const {
  std::lock_guard g(mu_);
  return most_;
}

}  // namespace orvem::pty
