// The working-tree status of a repository, and the repository behind a working directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "modules/git/git_error.h"
#include "modules/git/repo_paths.h"
#include "modules/git/status_parser.h"
#include "modules/workspace/registry.h"

namespace orvem::git {

struct GitStatus {
  std::string repo_root;
  ParsedStatus parsed;
  bool truncated = false;
  uint32_t stash_count = 0;

  Json to_json() const&;
  Json to_json() &&;  // takes the texts
  // The same, written straight to text: a status of thousands of changes is a large reply.
  void write_json(JsonText& out) const;
  std::string to_json_text() const;
};

struct RepoInfo {
  std::string repo_root;
  std::string branch;
  std::optional<std::string> upstream;
  bool is_detached = false;

  Json to_json() const;
  void write_json(JsonText& out) const;
};

struct PanelSnapshot {
  std::optional<RepoInfo> repo;
  std::optional<GitStatus> status;

  Json to_json() const&;
  Json to_json() &&;  // takes the texts
  std::string to_json_text() const;
};

// Runs and parses the status in `dir` and counts the stash entries (`distro` as for the availability
// check, whose answer says how).
GitResult<GitStatus> read_status(const std::string& dir, const std::optional<std::string>& distro);

GitResult<GitStatus> load_status(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                 const workspace::WorkspaceEnv& ws);
// None when `cwd` is not inside a work tree. The top level becomes an authorised root.
GitResult<std::optional<RepoInfo>> resolve_repo_info(workspace::WorkspaceRegistry& reg, const std::string& cwd,
                                                     const workspace::WorkspaceEnv& ws);
GitResult<PanelSnapshot> load_panel_snapshot(workspace::WorkspaceRegistry& reg, const std::string& cwd,
                                             const workspace::WorkspaceEnv& ws);

}  // namespace orvem::git
