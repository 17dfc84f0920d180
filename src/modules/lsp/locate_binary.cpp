/*
 * Resolves a command name to an executable path. locate_binary gathers the current directory, the
 * search path (the login environment's PATH first, else the process's) and the home folder into a
 * LookupPlace. locate_binary_in then does the lookup: components decides whether the name has a
 * directory part, entry_dir turns each PATH entry into a directory, and is_executable_file checks
 * each candidate.
 */
#include "modules/lsp/locate_binary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "host/paths.h"
#include "modules/lsp/login_env.h"

namespace orvem::lsp {

namespace {

std::string join(std::string_view dir, std::string_view rest) {
  std::string out(dir);
  // join("", "x") gives "/x", and join("/a/", "b") gives "/a/b" without a doubled slash.
  if (out.empty() || out.back() != '/') out += '/';
  out += rest;
  return out;
}

// The name's components as a path library counts them: a leading "/" and a leading "." count once,
// repeated and trailing "/" and inner "." components do not.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> out;
  if (!name.empty() && name.front() == '/') out.emplace_back("/");
  size_t i = 0;
  bool first = true;
  while (i <= name.size()) {
    const size_t slash = name.find('/', i);
    const std::string_view part = name.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    // Example: "./a//b/" gives ".", "a", "b", while "a/./b" gives "a", "b"; a "." is kept only as
    // the very first component.
    if (!part.empty() && (part != "." || (first && out.empty()))) out.push_back(part);
    if (!part.empty() || i > 0) first = false;
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return out;
}

bool is_executable_file(const std::string& path) {
  // A NUL inside the path would cut the C string short, so such a path is treated as naming no
  // file.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// A search-path entry as a directory to look in: "~" expanded, relative entries under `cwd`.
std::string entry_dir(std::string_view entry, const LookupPlace& place) {
  if (place.home && (entry == "~" || entry.starts_with("~/"))) {
    std::string_view rest = entry.substr(1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return rest.empty() ? *place.home : join(*place.home, rest);
  }
  if (!entry.empty() && entry.front() == '/') return std::string(entry);
  // Empty, "." and relative entries mean the current directory (or below it).
  std::string_view rel = entry;
  while (rel == "." || rel.starts_with("./")) rel.remove_prefix(rel.size() == 1 ? 1 : 2);
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  return rel.empty() ? place.cwd : join(place.cwd, rel);
}

}  // namespace

std::optional<std::string> locate_binary_in(std::string_view raw, const LookupPlace& place) {
  const std::string_view name = text::trim(raw);
  if (name.empty()) return std::nullopt;
  const auto comps = components(name);
  // More than one component means a directory part: "./x" has two and is built under cwd, while
  // "x" has one and is searched for on the path.
  if (comps.size() > 1) {
    if (name.front() == '/') {
      std::string candidate(name);
      return is_executable_file(candidate) ? std::optional(candidate) : std::nullopt;
    }
    std::string candidate = place.cwd;
    for (auto c : comps) {
      if (c == ".") continue;
      candidate = join(candidate, c);
    }
    return is_executable_file(candidate) ? std::optional(candidate) : std::nullopt;
  }
  if (!place.search_path) return std::nullopt;
  std::string_view path = *place.search_path;
  // Entries are tried in order and the first executable match wins; with PATH "/usr/bin::bin" and
  // cwd "/w", the name "x" tries /usr/bin/x, then /w/x, then /w/bin/x.
  for (;;) {
    const size_t colon = path.find(':');
    const std::string_view entry = path.substr(0, colon);
    std::string candidate = join(entry_dir(entry, place), name);
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> locate_binary(std::string_view name) {
  if (text::trim(name).empty()) return std::nullopt;
  LookupPlace place;
  if (auto cwd = paths::current_dir()) place.cwd = *cwd;
  const EnvMap& env = login_env();
  if (auto it = env.find("PATH"); it != env.end()) {
    place.search_path = it->second;
  } else if (const char* p = std::getenv("PATH"); p && text::is_valid_utf8(p)) {
    place.search_path = p;
  }
  place.home = host::home_dir();
  return locate_binary_in(name, place);
}

}  // namespace orvem::lsp
