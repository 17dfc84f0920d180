// What lies below a root folder: fuzzy quick-open search, the file list, glob search, content search.
// Each function does the whole command after its arguments were read and replies a JSON value or an
// error text; the command layer decides on which thread it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "modules/fs/ignore.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::fs {

inline constexpr size_t kSearchEntryCap = 50000;

struct SearchArgs {
  std::string root;
  std::optional<workspace::WorkspaceEnv> workspace;
  bool show_hidden = false;
  IgnoreEnvironment env = IgnoreEnvironment::from_process();
};

Result<Json> fs_search(const SearchArgs& a, const std::string& query, std::optional<uint64_t> limit);
Result<Json> fs_list_files(const SearchArgs& a, std::optional<uint64_t> limit, std::optional<uint64_t> max_depth);
Result<Json> fs_glob(const SearchArgs& a, const std::string& pattern, std::optional<uint64_t> max_results);
Result<Json> fs_grep(const SearchArgs& a, const std::string& pattern, const std::optional<std::vector<std::string>>& globs,
                     bool case_insensitive, std::optional<uint64_t> max_results);
// `generation` was taken from `counter` when the call arrived; a newer call stops this one.
Result<Json> fs_grep_interactive(const SearchArgs& a, const std::string& pattern, std::optional<uint64_t> max_results,
                                 const std::atomic<uint64_t>& counter, uint64_t generation);

}  // namespace orvem::fs
