// Branches, worktrees and remotes: the branch list, switching branches, a remote's URL, and the
// operations that talk to the remote (fetch, fast-forward pull, push) or put work aside (stash).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "modules/git/git_error.h"
#include "modules/workspace/registry.h"

namespace orvem::git {

struct BranchEntry {
  std::string name;
  std::string kind;  // "local", "worktree", "remote"
  std::optional<std::string> worktree_path;
  bool is_head = false;
  bool is_detached = false;
  Json to_json() const;
};

// The collected entries merged by name and sorted (locals, worktrees, others; then by bytes).
std::vector<BranchEntry> merge_branches(std::vector<BranchEntry> collected);
// The entries of `git worktree list --porcelain`.
std::vector<BranchEntry> parse_worktrees(const std::vector<std::string>& lines);

struct PushResult {
  std::optional<std::string> remote;
  std::string branch;
  Json to_json() const;
};
PushResult split_upstream(std::string_view upstream);

GitResult<std::vector<BranchEntry>> list_branches(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                                  const workspace::WorkspaceEnv& ws);
GitResult<bool> checkout_branch(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                const std::string& branch, const workspace::WorkspaceEnv& ws);
GitResult<std::optional<std::string>> read_remote_url(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                                      const std::string& name, const workspace::WorkspaceEnv& ws);

GitResult<bool> fetch_prune(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                            const workspace::WorkspaceEnv& ws);
GitResult<bool> pull_fast_forward(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                  const workspace::WorkspaceEnv& ws);
GitResult<PushResult> push_upstream(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                    const workspace::WorkspaceEnv& ws);
GitResult<bool> push_stash(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                           const workspace::WorkspaceEnv& ws);
GitResult<bool> pop_stash(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                          const workspace::WorkspaceEnv& ws);

}  // namespace orvem::git
