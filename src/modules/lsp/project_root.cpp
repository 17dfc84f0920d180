/*
 * Walks up from the file's folder (or from the path itself when it is a folder) and returns the
 * first folder holding a marker; reaching home ends the walk with none, as does an empty parent.
 */
#include "modules/lsp/project_root.h"

#include "core/paths.h"

namespace orvem::lsp {

std::optional<std::string> resolve_project_root(const std::string& path, const std::vector<std::string>& markers,
                                                const std::optional<std::string>& home) {
  std::string dir = paths::is_dir(path) ? path : paths::parent(path);
  while (!dir.empty()) {
    if (home && paths::same_components(dir, *home)) return std::nullopt;
    for (const auto& m : markers) {
      const std::string candidate = dir.back() == '/' ? dir + m : dir + "/" + m;
      if (paths::exists(candidate)) return dir;
    }
    dir = paths::parent(dir);
  }
  return std::nullopt;
}

}  // namespace orvem::lsp
