/*
 * Scans the lines of a commit walk for the first id that begins with the cursor, then collects the
 * ids after it until page_size_ are held. feed cuts chunks at line feeds, keeps an unterminated
 * tail in partial_ and passes each line to line. finish reads that tail once the walk has ended.
 */
#include "modules/git/walk_cursor.h"

#include <algorithm>

#include "core/text.h"

namespace orvem::git {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `id` begins with `want` (lower case), whatever the case of `id`.
bool begins(std::string_view id, std::string_view want) {
  if (want.empty() || id.size() < want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    if (lower(id[i]) != want[i]) return false;
  }
  return true;
}

}  // namespace

WalkCursor::WalkCursor(std::string_view cursor, size_t page_size)
    : want_(text::ascii_lower(cursor)), page_size_(std::max<size_t>(page_size, 1)) {
  page_.reserve(page_size_);
}

bool WalkCursor::feed(std::string_view chunk) {
  while (!full_ && !chunk.empty()) {
    const auto nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      partial_.append(chunk);
      break;
    }
    if (partial_.empty()) {
      line(chunk.substr(0, nl));
    } else {
      partial_.append(chunk.substr(0, nl));
      const std::string whole = std::move(partial_);
      partial_.clear();
      line(whole);
    }
    chunk.remove_prefix(nl + 1);
  }
  return !full_;
}

void WalkCursor::finish() {
  // Once the page is full, the tail cannot belong to it.
  if (full_ || partial_.empty()) return;
  const std::string last = std::move(partial_);
  partial_.clear();
  line(last);
}

void WalkCursor::line(std::string_view l) {
  while (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (l.empty()) return;
  ++lines_;
  // Anything but an id (a warning on the wrong stream, say) is neither the cursor nor a commit.
  if (l.size() > 64 || !std::all_of(l.begin(), l.end(), is_hex)) return;
  if (!found_) {
    // An empty cursor never matches, so found_ stays false and the page stays empty.
    found_ = begins(l, want_);
    return;
  }
  page_.emplace_back(l);
  full_ = page_.size() >= page_size_;
}

}  // namespace orvem::git
