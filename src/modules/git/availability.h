// Whether a usable git (2.23 or newer) can be run, asked at most once a minute per workspace
// location. Failed answers are cached like successes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "modules/git/git_error.h"
#include "modules/git/runner.h"

namespace orvem::git {

struct GitAvailability {
  enum class Kind { Available, NotAvailable, TooOld };
  Kind kind = Kind::NotAvailable;
  std::string found;              // TooOld
  std::vector<uint32_t> version = {};  // Available: the version's parts
};

// Each part as an unsigned number; a part that does not parse counts as 0.
std::vector<uint32_t> parse_version_parts(std::string_view text);
// The version in `git --version` output: the first word that begins with a digit, cut to three
// dot-separated parts; "unknown" when there is none.
std::string found_version(std::string_view output);
// The answer for a finished version query.
GitAvailability judge_version_output(const GitResult<GitOutput>& run);

class GitAvailabilityCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Query = std::function<GitAvailability()>;
  static constexpr std::chrono::seconds kLifetime{60};

  GitAvailabilityCache();
  // The cached answer for `key` while it is younger than the lifetime, else a new query (run without
  // the lock) whose answer is stored.
  GitAvailability check(const std::string& key, const Query& query);

  void set_clock(Clock c) { clock_ = std::move(c); }

 private:
  struct Entry {
    GitAvailability answer;
    std::chrono::steady_clock::time_point at;
  };
  void evict_stale_locked(std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

GitAvailabilityCache& availability_cache();

// Success, NotAvailable or TooOld. `distro` only separates the cached answers; the local git is asked.
GitResult<bool> ensure_git_available(const std::optional<std::string>& distro);
// Whether the usable git is `major.minor` or newer, from the same cached answer; false when none is.
bool git_at_least(const std::optional<std::string>& distro, uint32_t major, uint32_t minor);

}  // namespace orvem::git
