// Finds a history page's cursor in HEAD's walk as `git rev-list HEAD` prints it (one id a line) and
// keeps the ids of the page that follows, so the walk can stop there: a page costs what lies before
// its cursor, never the whole history. Fed byte chunks; knows nothing of processes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvem::git {

class WalkCursor {
 public:
  // `cursor`: a full or abbreviated commit id in either case; the first id it begins is the cursor.
  WalkCursor(std::string_view cursor, size_t page_size);

  // False once the page after the cursor is complete: the rest of the walk is not needed.
  bool feed(std::string_view chunk);
  // The walk ended on its own: a last line without its line feed counts too.
  void finish();

  bool found() const { return found_; }
  // The ids after the cursor, in the walk's order; at most the page size.
  const std::vector<std::string>& page() const { return page_; }
  // Lines of the walk read so far.
  size_t lines_read() const { return lines_; }

 private:
  void line(std::string_view l);

  std::string want_;
  size_t page_size_;
  std::string partial_;
  bool found_ = false;
  bool full_ = false;
  size_t lines_ = 0;
  std::vector<std::string> page_;
};

}  // namespace orvem::git
