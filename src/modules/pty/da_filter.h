// Answers the device-attribute queries that full-screen programs send at start-up, so that they get
// an answer at once instead of waiting for the page, and removes those queries from the output.
//
// Primary (ESC [ c, ESC [ 0 c) and secondary (ESC [ > c) queries are answered and removed; the
// tertiary query (ESC [ = c) is removed unanswered; attribute replies printed by programs (they hold
// "?" or ";") pass. A cursor-position query (ESC [ 6 n) is answered with row 1, column 1 only when it
// comes before the session has shown any output, once. Everything else passes unchanged and in order.
// The filter is fed the output chunk by chunk; a sequence split between chunks is still recognised.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvem::pty {

class DaFilter {
 public:
  enum class State { Ground, Escape, Csi };

  // A CSI sequence that has not ended after this many bytes (ESC and "[" included) is let through as
  // it stands.
  static constexpr size_t kMaxSeq = 256;

  static constexpr std::string_view kPrimaryAnswer = "\x1b[?1;2c";
  static constexpr std::string_view kSecondaryAnswer = "\x1b[>0;276;0c";
  static constexpr std::string_view kCursorAnswer = "\x1b[1;1R";

  using Answer = std::function<void(std::string_view)>;

  // Leaves in `out` what `chunk` has to show (emptied first) and calls `answer` for each reply to the
  // program, in order.
  void filter_chunk(std::string_view chunk, std::string& out, const Answer& answer);

  // Set by the reader once a chunk has produced output; a cursor query after that goes to the page.
  void set_forwarded_any() { forwarded_any_ = true; }
  bool forwarded_any() const { return forwarded_any_; }
  State state() const { return state_; }

 private:
  void judge(std::string& out, const Answer& answer);

  State state_ = State::Ground;
  std::string seq_;
  bool cursor_answered_ = false;
  bool forwarded_any_ = false;
};

}  // namespace orvem::pty
