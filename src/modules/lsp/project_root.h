// The nearest project root above a file: the first folder, walking up, that holds one of the marker
// entries. The home folder and everything above it are never roots.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvem::lsp {

// `home` none: no folder is excluded. The folder as the walk built it (not canonicalised), or none.
std::optional<std::string> resolve_project_root(const std::string& path, const std::vector<std::string>& markers,
                                                const std::optional<std::string>& home);

}  // namespace orvem::lsp
