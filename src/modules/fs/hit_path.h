// The `path` text of a search hit, and the relative text a hit carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "modules/workspace/workspace_env.h"

namespace orvem::fs {

// Without a workspace, or a local one: the walker's path of the entry. Under WSL: the root text as the
// caller passed it joined with the relative path, so the page gets back the form it sent.
std::string display_hit_path(std::string_view entry_path, std::string_view rel, std::string_view root_text,
                             const std::optional<workspace::WorkspaceEnv>& workspace);

}  // namespace orvem::fs
