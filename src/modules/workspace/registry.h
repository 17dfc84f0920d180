// The authorised workspace roots and a short-lived cache of canonical paths. Roots are only added.
// Neither lock is held across a file-system call, and the two are never held together.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/expected.h"
#include "core/result.h"
#include "modules/git/git_error.h"
#include "modules/workspace/workspace_env.h"

namespace orvem::workspace {

struct ResolvedDir {
  std::string path_text;  // what the command runs with
  std::string canonical;
  std::optional<std::string> distro;
};

class WorkspaceRegistry {
 public:
  static constexpr std::string_view kTypeName = "orvem_lib::modules::workspace::WorkspaceRegistry";
  static constexpr std::chrono::seconds kCacheTtl{1};
  static constexpr size_t kCacheLimit = 256;

  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  WorkspaceRegistry();

  // Resolves the path and adds its canonical form to the roots. No directory test: a file can be a
  // root. The error is the OS error text of the resolution.
  Result<std::string> authorize(const std::string& path);
  // Inserts an already canonical root.
  void insert_root(std::string canonical);
  // Component-wise containment in any root; `path` is canonical.
  bool contains(std::string_view path) const;

  // None for an absent or blank text; else the canonical directory inside a root, or one of
  // "cwd not accessible: {}", "cwd is not a directory: {}", "cwd is outside the authorized workspace: {}".
  Result<std::optional<std::string>> check_cwd(const std::optional<std::string>& cwd) const;

  // For a terminal: an existing directory becomes a root and its trimmed text is returned; anything
  // unusable is logged as a warning and gives none.
  std::optional<std::string> authorize_cwd(const std::optional<std::string>& cwd, const WorkspaceEnv& ws);

  Expected<ResolvedDir, git::GitError> canonicalize_cached(const std::string& path_text, const WorkspaceEnv& ws);

  // Tests only.
  void set_clock(Clock c) { clock_ = std::move(c); }
  size_t cache_size() const;
  std::set<std::string> roots() const;

 private:
  struct CacheEntry {
    std::string canonical;
    std::chrono::steady_clock::time_point stored;
  };

  Clock clock_;
  mutable std::mutex roots_mu_;
  std::set<std::string> roots_;
  mutable std::mutex cache_mu_;
  std::unordered_map<std::string, CacheEntry> cache_;
};

// The start roots: the default working directory, the home directory, the launch directory.
void add_start_roots(WorkspaceRegistry& reg, const std::string& default_working_dir,
                     const std::optional<std::string>& home, const std::optional<std::string>& launch_dir);

}  // namespace orvem::workspace
