/*
 * Builds the path shown for a hit: the walker's path unless the workspace is WSL, where the
 * caller's root text is joined to the relative path.
 */
#include "modules/fs/hit_path.h"

namespace orvem::fs {

std::string display_hit_path(std::string_view entry_path, std::string_view rel, std::string_view root_text,
                             const std::optional<workspace::WorkspaceEnv>& workspace) {
  if (!workspace || !workspace->is_wsl()) return std::string(entry_path);
  // An empty relative path means the hit is the root itself. "/mnt/x" with "a/b.txt" gives
  // "/mnt/x/a/b.txt", and so does "/mnt/x/".
  if (rel.empty()) return std::string(root_text);
  std::string out(root_text);
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

}  // namespace orvem::fs
