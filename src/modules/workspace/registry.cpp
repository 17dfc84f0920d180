/*
 * Keeps the set of authorised workspace roots and a small time-limited cache from a path's text to
 * its canonical form, each under its own mutex. Roots enter through authorize, insert_root or
 * add_start_roots and are tested by contains. check_cwd and authorize_cwd turn a requested
 * terminal directory into a checked or newly authorised one, and canonicalize_cached resolves a
 * directory for a command, reusing a resolution for up to one second.
 */
#include "modules/workspace/registry.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace orvem::workspace {

namespace {
constexpr std::string_view kLogTarget = "orvem_lib::modules::workspace";
}

// The clock is a std::function so set_clock can replace it and age cache entries without real
// waiting.
WorkspaceRegistry::WorkspaceRegistry() : clock_([] { return std::chrono::steady_clock::now(); }) {}

Result<std::string> WorkspaceRegistry::authorize(const std::string& path) {
  auto canon = paths::canonicalize(path);
  if (!canon) return canon;
  insert_root(*canon);
  return canon;
}

void WorkspaceRegistry::insert_root(std::string canonical) {
  std::lock_guard g(roots_mu_);
  roots_.insert(std::move(canonical));
}

bool WorkspaceRegistry::contains(std::string_view path) const {
  std::lock_guard g(roots_mu_);
  for (const auto& root : roots_) {
    if (paths::starts_with_components(path, root)) return true;
  }
  return false;
}

std::set<std::string> WorkspaceRegistry::roots() const {
  std::lock_guard g(roots_mu_);
  return roots_;
}

Result<std::optional<std::string>> WorkspaceRegistry::check_cwd(const std::optional<std::string>& cwd) const {
  if (!cwd) return std::optional<std::string>();
  const std::string_view trimmed = text::trim(*cwd);
  if (trimmed.empty()) return std::optional<std::string>();
  auto canon = paths::canonicalize(std::string(trimmed));
  // The checks run in order (resolvable, a directory, inside a root), and the first that fails
  // gives the message.
  if (!canon) return err("cwd not accessible: " + canon.error());
  if (!paths::is_dir(*canon)) return err("cwd is not a directory: " + text::utf8_lossy(*canon));
  if (!contains(*canon)) return err("cwd is outside the authorized workspace: " + text::utf8_lossy(*canon));
  return std::optional<std::string>(std::move(*canon));
}

std::optional<std::string> WorkspaceRegistry::authorize_cwd(const std::optional<std::string>& cwd,
                                                            const WorkspaceEnv& ws) {
  if (!cwd) return std::nullopt;
  const std::string trimmed(text::trim(*cwd));
  if (trimmed.empty()) return std::nullopt;
  std::string failure;
  auto canon = paths::canonicalize(trimmed);
  if (!canon) {
    failure = "cwd not accessible: " + canon.error();
  } else if (!paths::is_dir(*canon)) {
    failure = "cwd is not a directory: " + text::utf8_lossy(*canon);
  } else {
    auto added = authorize(*canon);
    // On success the trimmed text, not the canonical form, goes back to the caller.
    if (added) return trimmed;
    failure = added.error();
  }
  log::warn(kLogTarget, "pty cwd " + text::utf8_lossy(trimmed) + " unusable in " + ws.debug_text() + " (" +
                            failure + "); opening home");
  return std::nullopt;
}

Expected<ResolvedDir, git::GitError> WorkspaceRegistry::canonicalize_cached(const std::string& path_text,
                                                                            const WorkspaceEnv& ws) {
  // The directory test runs on the given text before any cache lookup, so a directory removed
  // since it was cached is still refused.
  if (!paths::is_dir(path_text)) return unexpected(git::GitError::not_a_directory(path_text));

  std::optional<std::string> canonical;
  {
    std::lock_guard g(cache_mu_);
    auto it = cache_.find(path_text);
    // An entry counts only while younger than kCacheTtl (one second); an older one is resolved
    // again.
    if (it != cache_.end() && clock_() - it->second.stored < kCacheTtl) canonical = it->second.canonical;
  }
  if (!canonical) {
    auto canon = paths::canonicalize(path_text);
    if (!canon) return unexpected(git::GitError::io(canon.error()));
    std::lock_guard g(cache_mu_);
    const auto now = clock_();
    // At 256 entries the expired ones go first; if all 256 are still fresh the whole map is
    // cleared, so it never grows past the limit.
    if (cache_.size() >= kCacheLimit) {
      std::erase_if(cache_, [&](const auto& kv) { return now - kv.second.stored >= kCacheTtl; });
      if (cache_.size() >= kCacheLimit) cache_.clear();
    }
    cache_[path_text] = CacheEntry{*canon, now};
    canonical = std::move(*canon);
  }

  ResolvedDir out;
  out.canonical = *canonical;
  // For WSL the given text is kept with each backslash turned into a slash, e.g. C:\src\app
  // becomes C:/src/app, and the distro is carried along; locally the canonical path is used.
  if (ws.is_wsl()) {
    out.path_text = path_text;
    for (char& c : out.path_text) {
      if (c == '\\') c = '/';
    }
    out.distro = ws.distro;
  } else {
    out.path_text = text::utf8_lossy(*canonical);
  }
  return out;
}

size_t WorkspaceRegistry::cache_size() const {
  std::lock_guard g(cache_mu_);
  return cache_.size();
}

void add_start_roots(WorkspaceRegistry& reg, const std::string& default_working_dir,
                     const std::optional<std::string>& home, const std::optional<std::string>& launch_dir) {
  (void)reg.authorize(default_working_dir);
  if (home) (void)reg.authorize(*home);
  if (launch_dir) {
    auto canon = paths::canonicalize(*launch_dir);
    if (canon) reg.insert_root(std::move(*canon));
  }
}

}  // namespace orvem::workspace
