/*
 * Runs quick-open, the file list, glob search and content search over one root folder. Each
 * command clamps its limits, checks that the root is a folder, then walks it with options from
 * search_walk. Quick-open and the file list also drop a fixed set of tool and build folders. Glob
 * and grep drop only non-UTF-8 names and always leave hidden entries out. Content search fills a
 * GrepRun for grep_parallel_driver and shapes the result with grep_reply; the other commands build
 * their reply during or after their own walk.
 */
#include "modules/fs/search.h"

#include <algorithm>
#include <array>

#include "core/paths.h"
#include "core/text.h"
#include "modules/fs/fuzzy.h"
#include "modules/fs/glob.h"
#include "modules/fs/grep.h"
#include "modules/fs/hit_path.h"
#include "modules/fs/listing.h"
#include "modules/fs/walker.h"

namespace orvem::fs {

namespace {

// Matched by name alone, at any depth, so a file with one of these names is dropped too; applied
// only when search_walk is asked for the skip list.
constexpr std::array<std::string_view, 10> kSearchSkipDirs = {
    "node_modules", ".git", "target", "dist", "build", ".next", ".turbo", ".cache", ".venv", "__pycache__"};

std::string not_a_directory(const std::string& root) { return "not a directory: " + root; }

// For example, with default 2000 and range 1..10000: absent gives 2000, 0 gives 1, 50000 gives
// 10000.
size_t clamp_limit(std::optional<uint64_t> v, uint64_t def, uint64_t lo, uint64_t hi) {
  return static_cast<size_t>(std::clamp<uint64_t>(v.value_or(def), lo, hi));
}

// A name that is not UTF-8 could only be shown as a lossy text naming another file: leave it out.
bool not_utf8(const WalkEntry& e) { return !text::is_valid_utf8(e.name()); }

// The drop test runs on every entry below the root before it is reported, so a dropped folder is
// never read.
WalkOptions search_walk(const SearchArgs& a, bool skip_list) {
  WalkOptions w;
  w.skip_hidden = !a.show_hidden;
  w.env = a.env;
  if (skip_list) {
    w.drop = [](const WalkEntry& e) {
      const std::string_view n = e.name();
      if (!text::is_valid_utf8(n)) return true;
      return std::find(kSearchSkipDirs.begin(), kSearchSkipDirs.end(), n) != kSearchSkipDirs.end();
    };
  } else {
    w.drop = not_utf8;
  }
  return w;
}

// Content search never shows hidden entries.
GrepRun grep_run(const SearchArgs& a, const LineMatcher& matcher, size_t limit) {
  // A copy, so the caller's flag is left alone; the matcher is kept by pointer and must outlive
  // the run.
  SearchArgs hidden_off = a;
  hidden_off.show_hidden = false;
  GrepRun run;
  run.root = a.root;
  run.workspace = a.workspace;
  run.matcher = &matcher;
  run.limit = limit;
  run.walk = search_walk(hidden_off, false);
  return run;
}

// Taken by value so the hit strings can be moved into the JSON instead of copied.
Json grep_reply(GrepResult r) {
  Json hits = Json::array();
  for (auto& h : r.hits) {
    Json j = Json::object();
    j["path"] = std::move(h.path);
    j["rel"] = std::move(h.rel);
    j["line"] = h.line;
    j["text"] = std::move(h.text);
    hits.push_back(std::move(j));
  }
  Json out = Json::object();
  out["hits"] = std::move(hits);
  out["truncated"] = r.truncated;
  out["files_scanned"] = r.files_scanned;
  return out;
}

}  // namespace

Result<Json> fs_search(const SearchArgs& a, const std::string& query, std::optional<uint64_t> limit_arg) {
  Json out = Json::object();
  const std::string_view q = text::trim(query);
  // Answered before the root is checked, so an empty query on a missing root gives empty hits, not
  // an error.
  if (q.empty()) {
    out["hits"] = Json::array();
    out["truncated"] = false;
    return out;
  }
  // Default 200, capped at 1000, with no lower bound: a limit of 0 returns no hits.
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(limit_arg.value_or(200), 1000));
  if (!paths::is_dir(a.root)) return err(not_a_directory(a.root));

  struct Candidate {
    std::string path, rel, name;
    bool is_dir;
  };
  std::vector<Candidate> cands;
  size_t seen = 0;
  bool truncated = false;
  // `seen` counts the root too. After 50000 reported entries the next one sets truncated and
  // quits, so there are at most 49999 candidates.
  walk(a.root, search_walk(a, true), [&](const WalkEntry& e) {
    if (++seen > kSearchEntryCap) {
      truncated = true;
      return WalkStep::Quit;
    }
    // The root's rel is empty, so it is never a candidate.
    if (e.depth == 0) return WalkStep::Continue;
    const std::string_view rel = e.rel();
    cands.push_back({display_hit_path(e.path, rel, a.root, a.workspace), std::string(rel), std::string(e.name()),
                     e.is_dir()});
    return WalkStep::Continue;
  });

  std::vector<std::string_view> rels;
  rels.reserve(cands.size());
  for (const auto& c : cands) rels.push_back(c.rel);
  // `rels` views the strings inside `cands`, and each ranked index points back into `cands`;
  // `cands` must not change until the loop below ends.
  const auto ranked = fuzzy_rank(q, rels);
  Json hits = Json::array();
  // Cutting the ranking at `limit` does not set truncated; that flag only reports the entry cap.
  for (size_t i = 0; i < ranked.size() && i < limit; ++i) {
    const Candidate& c = cands[ranked[i].index];
    Json h = Json::object();
    h["path"] = c.path;
    h["rel"] = c.rel;
    h["name"] = c.name;
    h["is_dir"] = c.is_dir;
    hits.push_back(std::move(h));
  }
  out["hits"] = std::move(hits);
  out["truncated"] = truncated;
  return out;
}

Result<Json> fs_list_files(const SearchArgs& a, std::optional<uint64_t> limit_arg, std::optional<uint64_t> depth_arg) {
  const size_t limit = clamp_limit(limit_arg, 2000, 1, 10000);
  const size_t depth = clamp_limit(depth_arg, 8, 1, 16);
  if (!paths::is_dir(a.root)) return err(not_a_directory(a.root));
  WalkOptions w = search_walk(a, true);
  w.max_depth = depth;
  std::vector<std::string> files;
  files.reserve(256);
  size_t seen = 0;
  bool truncated = false;
  walk(a.root, w, [&](const WalkEntry& e) {
    if (++seen > kSearchEntryCap) {
      truncated = true;
      return WalkStep::Quit;
    }
    // Only regular files are listed; folders are still entered, and symbolic links are neither
    // listed nor followed.
    if (e.type != EntryType::File || e.rel().empty()) return WalkStep::Continue;
    files.emplace_back(e.rel());
    // Reaching the limit marks the list truncated even when no further file exists.
    if (files.size() >= limit) {
      truncated = true;
      return WalkStep::Quit;
    }
    return WalkStep::Continue;
  });
  // Sorted only after the walk, so which files are kept depends on the walk order, not on the
  // sorted order.
  sort_by_lower_name(files);
  Json out = Json::object();
  out["files"] = std::move(files);
  out["truncated"] = truncated;
  return out;
}

Result<Json> fs_glob(const SearchArgs& a, const std::string& pattern, std::optional<uint64_t> max_results) {
  if (pattern.empty()) return err("empty pattern");
  if (!paths::is_dir(a.root)) return err(not_a_directory(a.root));
  auto rx = glob_to_regex(pattern);
  if (!rx) return err("bad glob: " + rx.error());
  auto set = GlobSet::build({*rx});
  if (!set) return err(std::string(kGlobSetBuildPrefix) + set.error());
  const size_t limit = clamp_limit(max_results, 500, 1, 2000);
  SearchArgs hidden_off = a;
  hidden_off.show_hidden = false;
  // The runner borrows the set's regex; both are locals here, so the set outlives the runner.
  RegexRunner runner(set->regex());
  Json hits = Json::array();
  bool truncated = false;
  walk(a.root, search_walk(hidden_off, false), [&](const WalkEntry& e) {
    // Tested on the next entry visited, so truncated is set only when at least one entry follows
    // the point where the limit was reached.
    if (hits.size() >= limit) {
      truncated = true;
      return WalkStep::Quit;
    }
    if (e.type != EntryType::File) return WalkStep::Continue;
    const std::string_view rel = e.rel();
    // The glob is matched against the path relative to the root, not against the bare name.
    if (runner.matches(rel)) {
      Json h = Json::object();
      h["path"] = display_hit_path(e.path, rel, a.root, a.workspace);
      h["rel"] = std::string(rel);
      hits.push_back(std::move(h));
    }
    return WalkStep::Continue;
  });
  Json out = Json::object();
  out["hits"] = std::move(hits);
  out["truncated"] = truncated;
  return out;
}

Result<Json> fs_grep(const SearchArgs& a, const std::string& pattern, const std::optional<std::vector<std::string>>& globs,
                     bool case_insensitive, std::optional<uint64_t> max_results) {
  if (pattern.empty()) return err("empty pattern");
  if (!paths::is_dir(a.root)) return err(not_a_directory(a.root));
  auto matcher = LineMatcher::compile(pattern, case_insensitive);
  if (!matcher) return err("bad regex: " + matcher.error());
  const size_t limit = clamp_limit(max_results, 200, 1, 2000);
  std::optional<GlobSet> set;
  // An empty glob list is treated as absent: every file is searched.
  if (globs && !globs->empty()) {
    std::vector<std::string> rx;
    for (const auto& g : *globs) {
      auto r = glob_to_regex(g);
      // The first glob that fails to convert is named in the error; later ones are not tried.
      if (!r) return err("bad glob " + g + ": " + r.error());
      rx.push_back(std::move(*r));
    }
    auto s = GlobSet::build(rx);
    if (!s) return err(std::string(kGlobSetBuildPrefix) + s.error());
    set = std::move(*s);
  }
  GrepRun run = grep_run(a, *matcher, limit);
  // Points at the local `set`, which stays alive until grep_parallel_driver has returned.
  run.globs = set ? &*set : nullptr;
  return grep_reply(grep_parallel_driver(run));
}

Result<Json> fs_grep_interactive(const SearchArgs& a, const std::string& pattern, std::optional<uint64_t> max_results,
                                 const std::atomic<uint64_t>& counter, uint64_t generation) {
  if (!paths::is_dir(a.root)) return err(not_a_directory(a.root));
  // Case-insensitive exactly when has_upper_case reports false for the raw pattern; the pattern
  // goes through escape_literal before it is compiled.
  auto matcher = LineMatcher::compile(escape_literal(pattern), !has_upper_case(pattern));
  if (!matcher) return err("bad pattern: " + matcher.error());
  const size_t limit = clamp_limit(max_results, 200, 1, 2000);
  GrepRun run = grep_run(a, *matcher, limit);
  // Captures the counter by reference, so the counter must outlive the search.
  run.cancelled = [&counter, generation] { return is_search_superseded(counter, generation); };
  return grep_reply(grep_parallel_driver(run));
}

}  // namespace orvem::fs
