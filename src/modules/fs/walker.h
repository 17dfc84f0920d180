// The ignore-aware directory walk shared by listing, file search, glob and content search.
//
// The root is reported first (depth 0, never skipped by any rule), then everything below it, each
// folder before its contents. Symbolic links are reported as links and never entered. Hidden entries
// (a name beginning with ".") are skipped with their contents unless an ignore rule whitelists them;
// ignored entries are skipped with their contents. Unreadable folders and entries are passed over
// silently.
//
// walk() runs depth first on the calling thread, each folder's entries in the order the file system
// lists them. walk_parallel() spreads the entries over several threads; each thread has its own visitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "modules/fs/ignore.h"

namespace orvem::fs {

enum class EntryType { Dir, File, Symlink, Other };

struct WalkEntry {
  std::string path;  // the root joined with the names below it by "/"
  size_t rel_offset = 0;  // path.substr(rel_offset) is the path relative to the root ("" for the root)
  size_t depth = 0;
  EntryType type = EntryType::Other;

  std::string_view rel() const { return std::string_view(path).substr(rel_offset); }
  std::string_view name() const;
  bool is_dir() const { return type == EntryType::Dir; }
};

enum class WalkStep { Continue, Skip, Quit };  // Skip: do not enter this folder

struct WalkOptions {
  bool skip_hidden = true;
  bool use_ignore = true;
  IgnoreOptions ignore;
  IgnoreEnvironment env = IgnoreEnvironment::from_process();
  size_t max_depth = SIZE_MAX;  // entries deeper than this are not reported; folders at it are not read
  // Drops an entry (not the root) and everything below it before it is reported.
  std::function<bool(const WalkEntry&)> drop;
  // Asked often by the parallel walk (between entries, and while a folder's entries are sorted out);
  // true ends the walk as a visitor's Quit does.
  std::function<bool()> stop;
};

using WalkVisitor = std::function<WalkStep(const WalkEntry&)>;

// False when the root cannot be examined as a folder (nothing is reported then).
bool walk(const std::string& root, const WalkOptions& opts, const WalkVisitor& visit);

// `threads` of at least 1; `make_visitor` is called once per thread, on that thread. Returns when every
// thread has ended; a visitor's Quit stops every thread from taking new entries.
bool walk_parallel(const std::string& root, const WalkOptions& opts, size_t threads,
                   const std::function<WalkVisitor()>& make_visitor);

// `dir` and `name` joined by one "/" (none added when `dir` already ends in one).
std::string join_path(const std::string& dir, std::string_view name);

// The number of walking threads for content search: the processor count, at most 12, at least 1.
size_t search_thread_count();

}  // namespace orvem::fs
