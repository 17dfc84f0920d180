/*
 * Checks and resolves paths against a workspace. A repository root must canonicalize to a folder
 * the registry contains, and open_repository also requires git to be available for it. A caller's
 * repo-relative path is rejected for control characters or "." and ".." pieces. It is then
 * resolved through its nearest existing folder, which must lie under the root. validate_repo_path
 * turns the result back into a root-relative form for git.
 */
#include "modules/git/repo_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/os_error.h"
#include "core/paths.h"
#include "core/text.h"
#include "modules/git/availability.h"
#include "modules/git/runner.h"

namespace orvem::git {

namespace {

// Either the resolved path, or the errno that realpath left when it failed.
struct Canon {
  std::optional<std::string> path;
  int error = 0;
};

// With a null buffer, realpath allocates the result, which is copied and then freed.
Canon canonical(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return {std::nullopt, errno};
  std::string s(r);
  std::free(r);
  return {std::move(s), 0};
}

// Splits off the last component; `path` has no trailing "/" except when it is "/".
std::pair<std::string, std::string> split_last(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // A path without a slash lies in the current folder.
  if (slash == std::string::npos) return {".", path};
  std::string parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  if (parent.empty()) parent = "/";
  return {parent, path.substr(slash + 1)};
}

std::string join(const std::string& dir, const std::string& name) {
  // dir must be non-empty; a dir of "/" gets no second slash.
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

GitResult<CanonicalDir> authorize_repo_root(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                            const workspace::WorkspaceEnv& ws) {
  auto dir = reg.canonicalize_cached(repo_root, ws);
  if (!dir) return fail(dir.error());
  // Containment is judged on the canonical path, so a root reached through a symlink is judged by
  // where it leads.
  if (!reg.contains(dir->canonical)) return fail(GitError::outside_workspace(text::utf8_lossy(dir->canonical)));
  return CanonicalDir{dir->path_text, dir->canonical, dir->distro};
}

GitResult<CanonicalDir> open_repository(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                        const workspace::WorkspaceEnv& ws) {
  auto repo = authorize_repo_root(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  if (auto ok = ensure_git_available(repo->distro); !ok) return fail(ok.error());
  return repo;
}

GitResult<bool> require_trusted(const CanonicalDir& repo) {
  const RepositoryTrust trust = repository_trust(repo.display);
  // Fails with the folder reported by repository_trust when the repository is not trusted.
  if (!trust.trusted) return fail(GitError::untrusted(text::utf8_lossy(trust.folder)));
  return true;
}

GitResult<std::string> check_repo_path(const std::string& root, const std::string& rel) {
  if (rel.empty()) return fail(GitError::invalid_path(""));
  for (unsigned char c : rel) {
    // Any byte below 0x20 is refused, such as a newline or a tab.
    if (c < 0x20) return fail(GitError::invalid_path(rel));
  }
  // A backslash is an ordinary character of a file name here; only "/" separates.
  std::string_view rest = rel;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    // A "." or ".." piece anywhere is refused, as in "a/../b", while empty pieces from "a//b"
    // pass.
    if (piece == "." || piece == "..") return fail(GitError::invalid_path(rel));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  // An absolute path is used as given; the prefix check below still bounds it.
  std::string joined = rel.front() == '/' ? rel : join(root, rel);
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  if (paths::same_components(joined, root)) return root;

  auto [parent, name] = split_last(joined);
  // The nearest existing folder decides where the path really is.
  std::vector<std::string> missing;
  for (;;) {
    Canon c = canonical(parent);
    if (c.path) {
      if (!paths::starts_with_components(*c.path, root)) {
        return fail(GitError::outside_workspace(text::utf8_lossy(*c.path)));
      }
      if (!paths::is_dir(*c.path)) return fail(GitError::io(os_error_text(ENOTDIR)));
      std::string out = *c.path;
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out = join(out, *it);
      return join(out, name);
    }
    // Errors other than a missing folder, such as a denied permission, fail the call.
    if (c.error != ENOENT) return fail(GitError::io(os_error_text(c.error)));
    // Reaching "/" without finding any existing folder means the path cannot be placed.
    if (parent == "/") return fail(GitError::invalid_path(rel));
    auto [up, last] = split_last(parent);
    missing.push_back(last);
    parent = up;
  }
}

// Removes the root's components from the front of path, however many separators each side repeats.
// For example, root "/r" and path "/r//a/b" give "a/b". A path not under root is returned whole.
std::string to_repo_relative(const std::string& root, const std::string& path) {
  std::string_view rest = path;
  if (paths::starts_with_components(path, root)) {
    // Skip the root's components, whatever repeated separators the path has.
    std::string_view r = root;
    while (!r.empty()) {
      while (!r.empty() && r.front() == '/') r.remove_prefix(1);
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      const auto rs = r.find('/');
      const size_t n = rs == std::string_view::npos ? r.size() : rs;
      r.remove_prefix(n);
      // The min guard stops the prefix removal from going past the end of a path shorter than the
      // root.
      rest.remove_prefix(std::min(n, rest.size()));
    }
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  }
  return text::utf8_lossy(rest);
}

GitResult<std::string> validate_repo_path(const std::string& root, const std::string& rel) {
  auto abs = check_repo_path(root, rel);
  if (!abs) return fail(abs.error());
  return to_repo_relative(root, *abs);
}

GitResult<std::vector<std::string>> validate_repo_paths(const std::string& root,
                                                        const std::vector<std::string>& rels) {
  std::vector<std::string> out;
  out.reserve(rels.size());
  for (const auto& r : rels) {
    auto v = validate_repo_path(root, r);
    if (!v) return fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace orvem::git
