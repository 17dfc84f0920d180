// Terminal output that is skipped (the queue over its cap, or the user interrupted the program that
// wrote it) still carries what the interface needs to follow the shell: the shell integration's marks
// (OSC 133), the directory (OSC 7) and the window title (OSC 0 and 2); and the terminal's modes
// that the program set or reset (DEC private modes: the alternate screen, the cursor, bracketed
// paste). Pure; no OS calls.
#pragma once

#include <string>
#include <string_view>

namespace orvem::pty {

// The marks, directories, titles and mode changes in `skipped`, whole and in order, followed by a control sequence
// left open at its end (the rest of it is still to come and must meet its beginning). A sequence cut
// at the start of `skipped` is not one of them: its beginning has gone already. At most about
// `max_bytes` are kept, the newest: output made of nothing but marks must not pile up.
inline constexpr size_t kMaxKeptMarks = 16 * 1024;
std::string marks_of(std::string_view skipped, size_t max_bytes = kMaxKeptMarks);

}  // namespace orvem::pty
