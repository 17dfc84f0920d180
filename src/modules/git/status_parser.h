// The parser of git's NUL-separated status (porcelain version 2 with branch headers), fed byte chunks
// as they arrive. Knows nothing of processes. A record that is malformed or not UTF-8 is skipped
// alone; the rest of the output still counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_text.h"

namespace orvem::git {

struct ChangedFile {
  std::string path;
  std::optional<std::string> original_path;
  std::string index_status;     // X, "." read as a space
  std::string worktree_status;  // Y
  bool staged = false;
  bool unstaged = false;
  bool untracked = false;
  std::string status_label;

  Json to_json() const&;
  // The same, taking the texts: the reply of a large status is built without copying them.
  Json to_json() &&;
  // The same record written straight to text.
  void write_json(JsonText& out) const;
};

ChangedFile build_changed_file(std::string x, std::string y, std::string path,
                               std::optional<std::string> original_path);
// The first two characters of a record's rest, "." read as a space; a missing one reads as a space.
std::pair<std::string, std::string> parse_xy(std::string_view rest);
// What follows the n-th space of `text`; none when it has fewer.
std::optional<std::string_view> skip_fields(std::string_view text, size_t n);

struct ParsedStatus {
  std::string branch = "HEAD";
  std::optional<std::string> upstream;
  uint32_t ahead = 0;
  uint32_t behind = 0;
  bool is_detached = false;
  // From the "# stash" header, which git prints (when there are stashes) if asked to.
  std::optional<uint32_t> stash_count;
  std::vector<ChangedFile> changed_files;
};

class StatusParser {
 public:
  void feed(std::string_view chunk);
  // Ends the input: a last record without its NUL (output cut at the cap) is parsed too.
  ParsedStatus finish();

 private:
  void record(std::string_view rec);
  void entry(std::string_view rec);

  ParsedStatus out_;
  std::string partial_;
  // A move or copy record waits for its source path, the record after it; none when it was malformed.
  bool awaiting_source_ = false;
  std::optional<std::string> move_rest_;
};

}  // namespace orvem::git
