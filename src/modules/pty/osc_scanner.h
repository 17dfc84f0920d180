// Finds operating-system-command sequences (ESC "]" payload, ended by BEL or ESC "\") in terminal
// output fed as arbitrary chunks. It only observes: the output is never changed. A payload longer than
// kMaxPayload bytes is dropped, so a stream that never ends a sequence cannot grow memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvem::pty {

class OscScanner {
 public:
  static constexpr size_t kMaxPayload = 2048;

  enum class State { Ground, Escape, Osc, OscEscape };

  // Calls `on_payload(std::string_view)` for every payload completed inside `chunk`. State carries
  // over between chunks, so a sequence split across reads is still found.
  template <typename F>
  void scan(std::string_view chunk, F&& on_payload);

  State state() const { return state_; }

 private:
  State state_ = State::Ground;
  std::string buf_;
};

template <typename F>
void OscScanner::scan(std::string_view chunk, F&& on_payload) {
  // Plain output (the usual case) costs one search for ESC.
  if (state_ == State::Ground && chunk.find('\x1b') == std::string_view::npos) return;
  for (size_t i = 0; i < chunk.size(); ++i) {
    const char b = chunk[i];
    switch (state_) {
      case State::Ground: {
        const size_t esc = chunk.find('\x1b', i);
        if (esc == std::string_view::npos) return;
        i = esc;
        state_ = State::Escape;
        break;
      }
      case State::Escape:
        if (b == '\x1b') break;
        if (b == ']') {
          buf_.clear();
          state_ = State::Osc;
        } else {
          state_ = State::Ground;
        }
        break;
      case State::Osc:
        if (b == '\x07') {
          state_ = State::Ground;
          on_payload(std::string_view(buf_));
          buf_.clear();
        } else if (b == '\x1b') {
          state_ = State::OscEscape;
        } else if (buf_.size() < kMaxPayload) {
          buf_.push_back(b);
        } else {
          buf_.clear();
          state_ = State::Ground;
        }
        break;
      case State::OscEscape:
        if (b == '\x1b') break;
        if (b == '\\') {
          state_ = State::Ground;
          on_payload(std::string_view(buf_));
        } else {
          state_ = State::Ground;
        }
        buf_.clear();
        break;
    }
  }
}

}  // namespace orvem::pty
