// Which directories git may work in, and the paths from the interface that reach git.
//
// A repository root must lie inside an authorised workspace root. A file path must stay inside the
// repository: links are resolved in its parent folders only and its last component is kept as given,
// so staging, discarding or diffing a link acts on the link and never on what it points to. A path
// reaches git only after "--" (with literal pathspecs), so it is never read as an option or a pattern.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modules/git/git_error.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::git {

struct CanonicalDir {
  std::string display;  // the directory text git runs in
  std::string path;     // canonical
  std::optional<std::string> distro;
};

GitResult<CanonicalDir> authorize_repo_root(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                            const workspace::WorkspaceEnv& ws);

// authorize_repo_root, then the availability check: the start of every command on a repository.
GitResult<CanonicalDir> open_repository(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                        const workspace::WorkspaceEnv& ws);

// GitError::untrusted unless the repository's folder is trusted: the last check before a command that
// changes the repository or reaches a remote (after the checks of its arguments).
GitResult<bool> require_trusted(const CanonicalDir& repo);

// The absolute path inside `root` (canonical) that `rel` names; a path that does not exist yet is
// allowed when its nearest existing folder lies inside.
GitResult<std::string> check_repo_path(const std::string& root, const std::string& rel);
// `path` relative to `root` with "/" separators; the whole path when it is not inside.
std::string to_repo_relative(const std::string& root, const std::string& path);
GitResult<std::string> validate_repo_path(const std::string& root, const std::string& rel);
GitResult<std::vector<std::string>> validate_repo_paths(const std::string& root, const std::vector<std::string>& rels);

}  // namespace orvem::git
