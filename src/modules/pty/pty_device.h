// The master end of a terminal session, shared by the session and its reader thread, with the input
// path: bytes written to the shell go out at once as far as the terminal takes them, and the rest
// waits, in order, for the reader thread to write it as the terminal makes room. So a caller never
// blocks on a program that does not read its input, and a query answer never lands inside another
// write. What waits is bounded: a write that would take it past kMaxQueuedInput is refused whole,
// and a query answer is written only when the same answer is not already waiting. The descriptor
// closes when the last holder lets go.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace orvem::pty {

class PtyDevice {
 public:
  // `master` must be non-blocking.
  static Result<std::shared_ptr<PtyDevice>> create(UniqueFd master);

  int fd() const { return master_.get(); }
  // Readable when the reader has something to do besides reading: input to write, or the end.
  int wake_fd() const { return wake_.get(); }

  static constexpr size_t kMaxQueuedInput = 8 << 20;

  // Writes every byte of `bytes` after everything written before, or none of them. Never blocks.
  // The error is the write's own, that of earlier queued input that could not be written, the end of
  // the reader, or a program that has left too much input unread.
  Status write(std::string_view bytes);
  // A query answer: like `write`, but left out when the same answer already waits to be written or
  // when input is at its bound (the program is not reading, so nobody waits for it).
  void write_answer(std::string_view answer);
  bool has_pending() const;
  size_t pending_bytes() const;
  // Reader: the terminal can take more; writes what it takes.
  void flush_pending();

  // The session was closed or its shell reaped: the reader reads what is there and ends.
  void request_end();
  bool end_requested() const { return end_requested_.load(std::memory_order_acquire); }
  // Reader: empties the wake counter.
  void clear_wake();
  // Reader: it has ended; later input has nobody to write it.
  void reader_ended();
  // Makes the reader look again at what it has to do (the output queue has room again).
  void wake();

 private:
  PtyDevice(UniqueFd master, UniqueFd wake) : master_(std::move(master)), wake_(std::move(wake)) {}
  // Writes from the front of the queue until the terminal is full; the lock is held.
  void drain_locked();
  // Writes what the terminal takes at once and queues the rest; the lock is held.
  Status put_locked(std::string_view bytes, bool answer);

  UniqueFd master_;
  UniqueFd wake_;
  std::atomic<bool> end_requested_{false};

  mutable std::mutex mu_;
  struct Pending {
    std::string bytes;
    bool answer = false;
  };
  std::deque<Pending> pending_;
  size_t front_offset_ = 0;
  size_t pending_bytes_ = 0;
  std::optional<std::string> error_;
  bool reader_gone_ = false;
};

}  // namespace orvem::pty
