/*
 * Implements the input path of PtyDevice. `write` and `write_answer` check the recorded error, the
 * reader's end and the bound under the lock. `put_locked` then writes straight to the non-blocking
 * master while nothing waits, queues what the terminal did not take, and bumps the eventfd so the
 * reader polls for POLLOUT and calls `flush_pending`. `drain_locked` writes from the queue's front
 * and keeps `front_offset_` into the first entry. A hard write error empties the queue and stays
 * in `error_` for the next `write`, and `reader_ended` empties it too, so later writes fail with
 * EIO.
 */
#include "modules/pty/pty_device.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/os_error.h"

namespace orvem::pty {

Result<std::shared_ptr<PtyDevice>> PtyDevice::create(UniqueFd master) {
  // Non-blocking, so `clear_wake` returns at once when the counter is zero; close-on-exec keeps
  // the descriptor from passing into programs started later.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return err(last_os_error());
  return std::shared_ptr<PtyDevice>(new PtyDevice(std::move(master), std::move(wake)));
}

void PtyDevice::wake() {
  const uint64_t one = 1;
  // Fails only when the counter is about to overflow, and then it is readable anyway.
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void PtyDevice::clear_wake() {
  uint64_t v;
  // One read returns the whole counter and resets it, so many wakes cost the reader one turn;
  // EAGAIN on an empty counter is ignored.
  [[maybe_unused]] ssize_t n = ::read(wake_.get(), &v, sizeof v);
}

Status PtyDevice::write(std::string_view bytes) {
  if (bytes.empty()) return ok_status();
  std::lock_guard g(mu_);
  if (error_) return err(*error_);
  if (reader_gone_) return err(os_error_text(EIO));
  // Checked before anything is written, so a refused write leaves none of its bytes behind; with
  // 10 bytes of room left, a 20-byte write is refused whole.
  if (pending_bytes_ + bytes.size() > kMaxQueuedInput) {
    return err("input not sent: the program has not read " + std::to_string(pending_bytes_) +
               " bytes of earlier input (the limit is " + std::to_string(kMaxQueuedInput) + ")");
  }
  return put_locked(bytes, false);
}

void PtyDevice::write_answer(std::string_view answer) {
  std::lock_guard g(mu_);
  if (error_ || reader_gone_ || pending_bytes_ + answer.size() > kMaxQueuedInput) return;
  // Only answers still waiting are compared; once an answer has gone out, the same answer can be
  // queued again.
  for (const Pending& p : pending_) {
    if (p.answer && p.bytes == answer) return;
  }
  (void)put_locked(answer, true);
}

Status PtyDevice::put_locked(std::string_view bytes, bool answer) {
  // A direct write is allowed only while nothing waits; otherwise these bytes would overtake
  // queued earlier input.
  if (pending_.empty()) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        break;
      } else {
        // A write that returns zero is reported as EIO.
        return err(n < 0 ? last_os_error() : os_error_text(EIO));
      }
    }
    if (bytes.empty()) return ok_status();
  }
  // Typed input joins the input waiting before it, so many small writes cost one entry.
  if (!answer && !pending_.empty() && !pending_.back().answer) {
    pending_.back().bytes.append(bytes);
  } else {
    pending_.push_back(Pending{std::string(bytes), answer});
  }
  pending_bytes_ += bytes.size();
  // Makes the reader poll the master for POLLOUT and drain the queue.
  wake();
  return ok_status();
}

bool PtyDevice::has_pending() const {
  std::lock_guard g(mu_);
  return !pending_.empty();
}

size_t PtyDevice::pending_bytes() const {
  std::lock_guard g(mu_);
  return pending_bytes_;
}

void PtyDevice::flush_pending() {
  std::lock_guard g(mu_);
  drain_locked();
}

void PtyDevice::drain_locked() {
  while (!pending_.empty()) {
    const std::string& front = pending_.front().bytes;
    const ssize_t n = ::write(master_.get(), front.data() + front_offset_, front.size() - front_offset_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      // Nothing queued can reach the shell any more; the next write reports why.
      error_ = n < 0 ? last_os_error() : os_error_text(EIO);
      pending_.clear();
      front_offset_ = 0;
      pending_bytes_ = 0;
      return;
    }
    front_offset_ += static_cast<size_t>(n);
    pending_bytes_ -= static_cast<size_t>(n);
    // A 10-byte entry written 6 then 4 bytes reaches offset 10, is popped, and the offset starts
    // again at 0 for the next entry.
    if (front_offset_ == front.size()) {
      pending_.pop_front();
      front_offset_ = 0;
    }
  }
}

void PtyDevice::request_end() {
  end_requested_.store(true, std::memory_order_release);
  wake();
}

void PtyDevice::reader_ended() {
  std::lock_guard g(mu_);
  reader_gone_ = true;
  pending_.clear();
  front_offset_ = 0;
  pending_bytes_ = 0;
}

}  // namespace orvem::pty
