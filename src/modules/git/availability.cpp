/*
 * Decides whether git can be used by running git --version, reading the version from its output
 * and comparing it part by part with 2.23. GitAvailabilityCache::check keeps each answer for a
 * minute per key. ensure_git_available and git_at_least both go through current_availability, so
 * they share one cached answer per key.
 */
#include "modules/git/availability.h"

#include <charconv>

#include "core/text.h"
#include "modules/git/runner.h"

namespace orvem::git {

namespace {

constexpr std::string_view kRequired = "2.23";

uint32_t parse_part(std::string_view s) {
  // std::from_chars accepts no leading '+' for unsigned types, so one is stripped. A part must
  // parse completely: "23" gives 23, while "23rc1", "", "-1" and values past uint32_t give 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// The C-locale whitespace set, tested without any locale lookup.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

GitResult<bool> to_result(const GitAvailability& a) {
  switch (a.kind) {
    case GitAvailability::Kind::Available: return true;
    case GitAvailability::Kind::TooOld: return fail(GitError::too_old(a.found));
    case GitAvailability::Kind::NotAvailable: break;
  }
  return fail(GitError::not_available());
}

}  // namespace

// Splits at every dot, so the result always has at least one part: "2.39.1" gives {2, 39, 1},
// "2..3" gives {2, 0, 3} and "unknown" gives {0}.
std::vector<uint32_t> parse_version_parts(std::string_view text) {
  std::vector<uint32_t> parts;
  while (true) {
    const auto dot = text.find('.');
    parts.push_back(parse_part(text.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

std::string found_version(std::string_view output) {
  const std::string decoded = text::utf8_lossy(output);
  std::string_view rest = text::trim(decoded);
  while (!rest.empty()) {
    while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !is_ascii_space(rest[end])) ++end;
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    if (word.empty() || word.front() < '0' || word.front() > '9') continue;
    std::string version;
    std::string_view w = word;
    // Keeps at most three dot-separated parts, so "2.43.0.rc1.5" becomes "2.43.0".
    for (int i = 0; i < 3; ++i) {
      const auto dot = w.find('.');
      if (i) version += '.';
      version += w.substr(0, dot);
      if (dot == std::string_view::npos) break;
      w.remove_prefix(dot + 1);
    }
    return version;
  }
  return "unknown";
}

GitAvailability judge_version_output(const GitResult<GitOutput>& run) {
  // A failed or timed-out run, a run without an exit code, or a non-zero exit all give the default
  // answer, NotAvailable.
  if (!run || run->timed_out || !run->exit_code || *run->exit_code != 0) return {};
  std::string found = found_version(run->stdout_bytes);
  const auto have = parse_version_parts(found);
  const auto need = parse_version_parts(kRequired);
  // Compares part by part, a missing part counting as 0: "2.23" matches every part and is
  // Available, and "3.0" stops at 3 > 2. "2.22.5" and "2" are TooOld, and so is output with no
  // version, since "unknown" parses to {0}.
  for (size_t i = 0; i < need.size(); ++i) {
    const uint32_t h = i < have.size() ? have[i] : 0;
    if (h > need[i]) break;
    if (h < need[i]) return {GitAvailability::Kind::TooOld, std::move(found)};
  }
  return {GitAvailability::Kind::Available, {}, have};
}

GitAvailabilityCache::GitAvailabilityCache() : clock_([] { return std::chrono::steady_clock::now(); }) {}

void GitAvailabilityCache::evict_stale_locked(std::chrono::steady_clock::time_point now) {
  std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.at >= kLifetime; });
}

GitAvailability GitAvailabilityCache::check(const std::string& key, const Query& query) {
  {
    std::lock_guard g(mu_);
    evict_stale_locked(clock_());
    if (auto it = entries_.find(key); it != entries_.end()) return it->second.answer;
  }
  // The query runs unlocked, so two callers missing the same key may both run it; the later answer
  // overwrites the earlier one and is stamped with the time it was stored.
  GitAvailability answer = query();
  std::lock_guard g(mu_);
  const auto now = clock_();
  evict_stale_locked(now);
  entries_[key] = Entry{answer, now};
  return answer;
}

GitAvailabilityCache& availability_cache() {
  // A function-local static, initialized once even when the first calls are concurrent.
  static GitAvailabilityCache cache;
  return cache;
}

namespace {
GitAvailability current_availability(const std::optional<std::string>& distro) {
  const std::string key = distro ? "wsl:" + *distro : "local";
  return availability_cache().check(key, [] {
    return judge_version_output(run_git_with_timeout("", {"--version"}, git_timeouts().version));
  });
}
}  // namespace

GitResult<bool> ensure_git_available(const std::optional<std::string>& distro) {
  return to_result(current_availability(distro));
}

bool git_at_least(const std::optional<std::string>& distro, uint32_t major, uint32_t minor) {
  const GitAvailability a = current_availability(distro);
  if (a.kind != GitAvailability::Kind::Available) return false;
  const uint32_t have_major = a.version.size() > 0 ? a.version[0] : 0;
  const uint32_t have_minor = a.version.size() > 1 ? a.version[1] : 0;
  // Missing parts count as 0: with version {2, 39}, (2, 30) is true and (2, 40) is false.
  return have_major > major || (have_major == major && have_minor >= minor);
}

}  // namespace orvem::git
