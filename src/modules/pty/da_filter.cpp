#include "modules/pty/da_filter.h"

namespace orvem::pty {

void DaFilter::filter_chunk(std::string_view chunk, std::string& out, const Answer& answer) {
  out.clear();
  if (state_ == State::Ground && chunk.find('\x1b') == std::string_view::npos) {
    out.append(chunk);
    return;
  }
  for (size_t i = 0; i < chunk.size(); ++i) {
    const char b = chunk[i];
    switch (state_) {
      case State::Ground: {
        const size_t esc = chunk.find('\x1b', i);
        if (esc == std::string_view::npos) {
          out.append(chunk.substr(i));
          return;
        }
        out.append(chunk.substr(i, esc - i));
        i = esc;
        seq_.assign(1, '\x1b');
        state_ = State::Escape;
        break;
      }
      case State::Escape:
        if (b == '\x1b') {
          out += seq_;
          seq_.assign(1, '\x1b');
        } else if (b == '[') {
          seq_.push_back(b);
          state_ = State::Csi;
        } else {
          out += seq_;
          out.push_back(b);
          seq_.clear();
          state_ = State::Ground;
        }
        break;
      case State::Csi: {
        seq_.push_back(b);
        const auto u = static_cast<unsigned char>(b);
        if (u < 0x40 || u > 0x7e) {
          if (seq_.size() >= kMaxSeq) {
            out += seq_;
            seq_.clear();
            state_ = State::Ground;
          }
          break;
        }
        judge(out, answer);
        seq_.clear();
        state_ = State::Ground;
        break;
      }
    }
  }
}

// seq_ holds ESC "[" P F.
void DaFilter::judge(std::string& out, const Answer& answer) {
  const char final_byte = seq_.back();
  const std::string_view params = std::string_view(seq_).substr(2, seq_.size() - 3);
  if (final_byte == 'c') {
    if (params.find_first_of("?;") != std::string_view::npos) {
      out += seq_;  // a reply another program printed
      return;
    }
    const char first = params.empty() ? '\0' : params.front();
    if (params.empty() || (first >= '0' && first <= '9') || first == '\0') {
      answer(kPrimaryAnswer);
    } else if (first == '>') {
      answer(kSecondaryAnswer);
    } else if (first == '=') {
      // Tertiary attributes: nothing sensible to report, and the page must not answer either.
    } else {
      out += seq_;
    }
    return;
  }
  if (final_byte == 'n' && params == "6" && !cursor_answered_ && !forwarded_any_ && out.empty()) {
    // Before anything is on screen the cursor is at the top left; answering here saves programs that
    // probe the cursor at start-up a round trip to a page that may not be listening yet.
    cursor_answered_ = true;
    answer(kCursorAnswer);
    return;
  }
  out += seq_;
}

}  // namespace orvem::pty
