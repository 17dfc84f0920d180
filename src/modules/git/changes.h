// What changes the index or the working tree: staging, unstaging, discarding, resolving a conflict,
// committing. Every path is checked before anything changes and reaches git after "--" with literal
// pathspecs, so a name such as "[slug]" names that one file and never a pattern.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "modules/git/git_error.h"
#include "modules/workspace/registry.h"

namespace orvem::git {

struct DiscardEntry {
  std::string path;
  bool untracked = false;
};

// An entry as the page sends it: {"path", "untracked"} or the pair [path, untracked].
Result<DiscardEntry> read_discard_entry(const Json& v);

struct CommitResult {
  std::string commit_sha;
  std::string summary;
  Json to_json() const;
};

// True when git's message says HEAD does not name a commit yet.
bool is_unborn_head_error(std::string_view stderr_bytes);

GitResult<bool> stage_paths(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                            const std::vector<std::string>& paths, const workspace::WorkspaceEnv& ws);
GitResult<bool> unstage_paths(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                              const std::vector<std::string>& paths, const workspace::WorkspaceEnv& ws);
GitResult<bool> discard_changes(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                const std::vector<DiscardEntry>& entries, const workspace::WorkspaceEnv& ws);
// Replaces the file atomically (its mode kept) and stages it. Never writes inside the ".git" folder.
GitResult<bool> resolve_conflict(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                 const std::string& path, const std::string& content,
                                 const workspace::WorkspaceEnv& ws);
GitResult<CommitResult> create_commit(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                      const std::string& message, const workspace::WorkspaceEnv& ws);

}  // namespace orvem::git
