#include "modules/pty/backlog.h"

namespace orvem::pty {

namespace {
constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

bool kept_kind(std::string_view body) {
  const size_t semi = body.find(';');
  const std::string_view number = body.substr(0, semi);
  return semi != std::string_view::npos && (number == "133" || number == "7" || number == "0" || number == "2");
}
}  // namespace

std::string marks_of(std::string_view skipped, size_t max_bytes) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t esc = skipped.find(kEsc, at);
    if (esc == std::string_view::npos) break;
    if (esc + 1 == skipped.size()) {
      out.append(skipped.substr(esc));  // a lone ESC: what follows it comes later
      break;
    }
    if (skipped[esc + 1] == '[') {
      // CSI: parameters and intermediates, then a final byte; one still open at the end is kept.
      size_t end = esc + 2;
      while (end < skipped.size() && (skipped[end] < 0x40 || skipped[end] > 0x7e) && skipped[end] != kEsc) ++end;
      if (end == skipped.size()) {
        out.append(skipped.substr(esc));
        break;
      }
      // DEC private modes (the alternate screen, the cursor, bracketed paste...) stay as the
      // program left them: a skipped switch back from the alternate screen would strand the shell.
      if (skipped[end] == 'h' || skipped[end] == 'l') {
        const std::string_view params = skipped.substr(esc + 2, end - esc - 2);
        if (params.size() > 1 && params[0] == '?' && params.find_first_not_of("0123456789;", 1) == std::string_view::npos) {
          out.append(skipped.substr(esc, end + 1 - esc));
        }
      }
      at = end;
      continue;
    }
    if (skipped[esc + 1] != ']') {
      at = esc + 1;
      continue;
    }
    // OSC: up to BEL or ESC '\'.
    const size_t body = esc + 2;
    size_t end = body;
    size_t term = 0;
    while (end < skipped.size()) {
      if (skipped[end] == kBel) {
        term = 1;
        break;
      }
      if (skipped[end] == kEsc) {
        if (end + 1 < skipped.size() && skipped[end + 1] == '\\') term = 2;
        break;
      }
      ++end;
    }
    if (end == skipped.size() || (skipped[end] == kEsc && end + 1 == skipped.size())) {
      out.append(skipped.substr(esc));  // open at the end: its rest is still to come
      break;
    }
    if (term != 0 && kept_kind(skipped.substr(body, end - body))) out.append(skipped.substr(esc, end + term - esc));
    // An OSC cut short by another ESC is abandoned, as a terminal does; scanning goes on from there.
    at = term != 0 ? end + term : end;
  }
  if (out.size() > max_bytes) {
    // The newest whole sequences that fit.
    const size_t from = out.find(kEsc, out.size() - max_bytes);
    out.erase(0, from == std::string::npos ? out.size() : from);
  }
  return out;
}

}  // namespace orvem::pty
