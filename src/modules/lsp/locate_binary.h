// Finds the program a name designates, as a shell would: a name with a directory part names one file
// (relative to the current directory), a bare name is searched on LoginEnv's PATH (else the process's
// own). A candidate must be a regular file (links followed) that the real user may execute. The path
// is returned as built, never canonicalised; one found through an empty, "." or relative search-path
// entry is made absolute, so it still names the same file from another working directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvem::lsp {

// May run the login-environment capture first (see login_env.h): call it from the blocking pool.
std::optional<std::string> locate_binary(std::string_view name);

// The lookup with its surroundings given.
struct LookupPlace {
  std::string cwd = "/";                   // the process's current directory, "/" when unreadable
  std::optional<std::string> search_path;  // none: a bare name finds nothing
  std::optional<std::string> home;         // for "~" entries; none: such entries are taken literally
};
std::optional<std::string> locate_binary_in(std::string_view name, const LookupPlace& place);

}  // namespace orvem::lsp
