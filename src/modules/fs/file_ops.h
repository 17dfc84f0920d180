// Reading and writing single files, their metadata, and creating, renaming and trashing entries, as
// the file commands need them. Paths are used as given (relative ones against the current directory).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace orvem::fs {

inline constexpr std::string_view kFileTarget = "orvem_lib::modules::fs::file";
inline constexpr std::string_view kMutateTarget = "orvem_lib::modules::fs::mutate";

// Files above this size are not read.
inline constexpr uint64_t kMaxReadBytes = 10485760;
// A NUL byte within this many leading bytes makes a file binary.
inline constexpr size_t kBinarySniffBytes = 8192;

struct FileContent {
  enum class Kind { Text, Binary, TooLarge };
  Kind kind = Kind::Text;
  std::string content;  // Text only
  uint64_t size = 0;    // from the metadata, before reading

  // {"kind": "text", "content", "size"} | {"kind": "binary", "size"} | {"kind": "toolarge", "size", "limit"}
  Json to_json() const;
};

// Text when no NUL byte lies in the first 8192 bytes and the whole is valid UTF-8, else binary.
FileContent classify_content(std::string bytes, uint64_t size);

// fs_read_file. Only regular files are read; FIFOs and devices are refused without blocking.
Result<FileContent> read_file_content(const std::string& path);

// fs_write_file's replacement: atomic, mode kept (0600 for a new file), a link to an existing file
// kept with its target replaced, a dangling link refused.
Status write_file_replacing(const std::string& path, std::string_view content);
// The atomic writer's error as the page is told it: the OS error, after it " at path " and the quoted
// temporary path when the temporary file could not be made.
std::string write_error_text(const std::string& writer_error, const std::string& path);

struct FsStat {
  uint64_t size = 0;
  uint64_t mtime_ms = 0;  // 0 before 1970
  bool is_dir = false;
  Json to_json() const;
};
Result<FsStat> stat_path(const std::string& path);

// Never replaces an existing entry (a dangling link included); a link is renamed itself.
Status rename_entry(const std::string& from, const std::string& to);
// The directory and its missing parents.
Status create_dir(const std::string& path);
// An empty file; never written through a dangling link.
Status create_file(const std::string& path);
// Moves the entry itself (a link, not its target) to the Trash.
Status trash_entry(const std::string& path);

// The canonical path as text. A path that is not valid UTF-8 is refused: its lossy text would name
// another file.
Result<std::string> canonical_text(const std::string& path);

}  // namespace orvem::fs
