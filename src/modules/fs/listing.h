// One folder's entries for the file tree (fs_read_dir) and its sub-folders for folder pickers
// (list_subdirs). Names that are not UTF-8 are left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "modules/fs/ignore.h"

namespace orvem::fs {

struct FsDirEntry {
  std::string name;
  std::string kind;  // "dir", "file", "symlink"
  uint64_t size = 0;
  uint64_t mtime = 0;  // milliseconds since 1970; 0 before it
  bool gitignored = false;
};

Json to_json(const FsDirEntry& e);

// The error text is the OS error of opening the folder.
Result<std::vector<FsDirEntry>> read_dir_entries(const std::string& path, bool show_hidden, bool git_decorations,
                                                 const IgnoreEnvironment& env);
Result<std::vector<std::string>> list_subdir_names(const std::string& path, bool show_hidden);

// Stable sort by the full Unicode lower-case form compared as bytes.
void sort_by_lower_name(std::vector<std::string>& names);

}  // namespace orvem::fs
