// The commit history a page at a time, and what a commit changed: its patch, its files, and one
// file before and after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "modules/git/diff.h"
#include "modules/git/git_error.h"
#include "modules/workspace/registry.h"

namespace orvem::git {

inline constexpr std::string_view kLogFormat = "%H%x1f%an%x1f%ae%x1f%at%x1f%P%x1f%s";

// 1 to 64 ASCII hexadecimal digits: a full, abbreviated or 64-digit id, never an option.
bool is_valid_commit_id(std::string_view s);

struct LogEntry {
  std::string sha;
  std::string author;
  std::string author_email;
  int64_t timestamp_secs = 0;
  std::vector<std::string> parents;
  std::string subject;
  uint32_t files_changed = 0, insertions = 0, deletions = 0;
  Json to_json() const;
};

// The records and short statistics of `git log` in kLogFormat; a line that is not UTF-8 costs only
// its own commit (a statistics line after a skipped commit is dropped with it).
std::vector<LogEntry> parse_log(std::string_view out, size_t reserve = 0);
std::vector<std::string> split_parents(std::string_view field);
uint32_t clamp_page_size(std::optional<uint32_t> limit);

GitResult<std::vector<LogEntry>> read_log(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                          std::optional<uint32_t> limit, const std::optional<std::string>& before,
                                          const workspace::WorkspaceEnv& ws);

struct CommitFile {
  std::string path;
  std::optional<std::string> original_path;
  std::string status;
  std::string status_label;
  uint32_t added = 0, removed = 0;
  bool is_binary = false;
  Json to_json() const;
};

std::string status_label(char c);
// The NUL-separated name-status listing, then the numstat listing that fills in the line counts.
std::vector<CommitFile> parse_name_status(std::string_view out);
void apply_numstat(std::vector<CommitFile>& files, std::string_view out);

GitResult<GitDiff> show_commit_patch(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                     const std::string& sha, const workspace::WorkspaceEnv& ws);
GitResult<std::vector<CommitFile>> list_commit_files(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                                     const std::string& sha, const workspace::WorkspaceEnv& ws);
GitResult<DiffContent> load_commit_file_diff(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                             const std::string& sha, const std::string& path,
                                             const std::optional<std::string>& original_path,
                                             const workspace::WorkspaceEnv& ws);

}  // namespace orvem::git
