/*
 * Reads a repository's commit history a page at a time, and what one commit changed, by running
 * git and parsing its text output. The first page of read_log is a plain git log capped at the
 * clamped page size. A later page streams HEAD's rev-list into a WalkCursor to learn which ids
 * follow the cursor, then logs exactly those ids. parse_log turns the unit-separated records and
 * shortstat lines into LogEntry values. list_commit_files runs a name-status listing and a numstat
 * listing and merges them by path, and every entry point opens the repository and checks commit
 * ids before git sees them.
 */
#include "modules/git/history.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "core/text.h"
#include "modules/git/repo_paths.h"
#include "modules/git/runner.h"
#include "modules/git/side_by_side.h"
#include "modules/git/walk_cursor.h"

namespace orvem::git {

namespace {

// Page size used when no limit is given; kMaxPage caps any requested limit in clamp_page_size.
constexpr uint32_t kDefaultPage = 30;
constexpr uint32_t kMaxPage = 200;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Gives 0 for empty, non-numeric, out-of-range or trailing text, so a malformed count reads as
// zero rather than failing. A leading '+' is dropped first because from_chars rejects it: "12"
// gives 12, "+5" gives 5, "12x" gives 0, and "-1" gives 0 for an unsigned type.
template <typename T>
T parse_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  T v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// Same rules as parse_number for a signed 64-bit value: a missing or malformed %at field gives
// timestamp 0, while a negative value is kept.
int64_t parse_timestamp(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// Splits on sep into at most max fields, and the last field keeps the rest of the line with its
// separators. For example "a\x1fb\x1fc" with max 2 gives "a" and "b\x1fc". There is always at
// least one field, an empty one for empty input.
std::vector<std::string_view> split_fields(std::string_view line, char sep, size_t max) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < max) {
    const auto i = line.find(sep);
    if (i == std::string_view::npos) break;
    out.push_back(line.substr(0, i));
    line.remove_prefix(i + 1);
  }
  out.push_back(line);
  return out;
}

// Reads a --shortstat line such as " 3 files changed, 10 insertions(+), 2 deletions(-)". Each
// comma part's leading number goes to the counter whose word the part contains, so a line without
// deletions leaves that counter at zero. All three fields of the entry are overwritten.
void apply_stats(LogEntry& e, std::string_view line) {
  uint32_t files = 0, ins = 0, del = 0;
  for (auto part : split_fields(line, ',', SIZE_MAX)) {
    part = text::trim(part);
    size_t end = 0;
    while (end < part.size() && !is_ascii_space(part[end])) ++end;
    const uint32_t n = parse_number<uint32_t>(part.substr(0, end));
    if (contains(part, "file")) {
      files = n;
    } else if (contains(part, "insertion")) {
      ins = n;
    } else if (contains(part, "deletion")) {
      del = n;
    }
  }
  e.files_changed = files;
  e.insertions = ins;
  e.deletions = del;
}

// Matches git's lowercased stderr against the messages for a repository without commits or with an
// unresolvable HEAD; lowercasing is what lets 'head' match git's "HEAD".
bool is_empty_history(const GitOutput& out) {
  const std::string err = text::ascii_lower(text::utf8_lossy(out.stderr_bytes));
  for (std::string_view p : {"does not have any commits yet", "bad default revision", "unknown revision",
                             "ambiguous argument 'head'"}) {
    if (contains(err, p)) return true;
  }
  return false;
}

// A history run that failed: an empty or unborn history is an empty page, anything else an error.
GitResult<std::vector<LogEntry>> log_failure(const GitOutput& out) {
  if (is_empty_history(out)) return std::vector<LogEntry>{};
  // When classify_git_failure reports no error for this output, the run still ends as an empty
  // page rather than as entries.
  auto judged = classify_git_failure(out, "git log failed");
  if (!judged) return fail(judged.error());
  return std::vector<LogEntry>{};
}

}  // namespace

// The 64-digit bound admits SHA-256 ids. Because only hex digits pass, a value beginning with '-'
// can never reach git as an option.
bool is_valid_commit_id(std::string_view s) {
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), is_hex);
}

Json LogEntry::to_json() const {
  Json j = Json::object();
  j["sha"] = sha;
  // First 7 characters; a shorter sha is kept whole because substr clamps the length.
  j["shortSha"] = sha.substr(0, 7);
  j["author"] = author;
  j["authorEmail"] = author_email;
  j["timestampSecs"] = timestamp_secs;
  j["parents"] = parents;
  j["subject"] = subject;
  j["filesChanged"] = files_changed;
  j["insertions"] = insertions;
  j["deletions"] = deletions;
  return j;
}

// Splits on runs of ASCII whitespace and drops empty pieces, so an empty %P field gives no
// parents, as for a root commit. The same split reads rev-list --parents output, where the first
// id is the commit itself.
std::vector<std::string> split_parents(std::string_view field) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < field.size()) {
    while (i < field.size() && is_ascii_space(field[i])) ++i;
    const size_t start = i;
    while (i < field.size() && !is_ascii_space(field[i])) ++i;
    if (i > start) out.emplace_back(field.substr(start, i - start));
  }
  return out;
}

// Walks the output line by line. A line containing \x1f is a commit record in kLogFormat, and any
// other non-empty line may be a statistics line for the most recent kept entry. reserve is only a
// capacity hint.
std::vector<LogEntry> parse_log(std::string_view out, size_t reserve) {
  std::vector<LogEntry> entries;
  entries.reserve(reserve);
  bool skipping = false;  // the last record line was dropped: its statistics go with it
  while (!out.empty()) {
    const auto nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    // A final line without a newline consumes the rest of the output, which ends the loop.
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (contains(line, "\x1f")) {
      // At most 6 fields, so a subject that itself contains \x1f stays whole in field 5.
      const auto f = split_fields(line, '\x1f', 6);
      // A record that is not UTF-8, or whose first field is not a commit id, is dropped. Setting
      // skipping also drops its statistics line, which would otherwise be added to the previous
      // commit.
      if (!text::is_valid_utf8(line) || !is_valid_commit_id(f[0])) {
        skipping = true;
        continue;
      }
      skipping = false;
      // Missing trailing fields read as empty, so a short record still yields an entry.
      auto field = [&f](size_t i) { return i < f.size() ? f[i] : std::string_view(); };
      LogEntry e;
      e.sha = std::string(f[0]);
      e.author = std::string(field(1));
      e.author_email = std::string(field(2));
      e.timestamp_secs = parse_timestamp(field(3));
      e.parents = split_parents(field(4));
      e.subject = std::string(field(5));
      entries.push_back(std::move(e));
    } else if (!entries.empty() && !skipping && (contains(line, "file changed") || contains(line, "files changed"))) {
      apply_stats(entries.back(), line);
    }
  }
  return entries;
}

// For example, no limit gives 30, 0 gives 1 and 500 gives 200.
uint32_t clamp_page_size(std::optional<uint32_t> limit) {
  return std::clamp<uint32_t>(limit.value_or(kDefaultPage), 1, kMaxPage);
}

GitResult<std::vector<LogEntry>> read_log(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                          std::optional<uint32_t> limit, const std::optional<std::string>& before,
                                          const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  const uint32_t n = clamp_page_size(limit);
  // An empty cursor string is treated the same as no cursor, giving the first page.
  const bool paged = before && !before->empty();
  // The cursor is checked before it is handed to the walk or to git.
  if (paged && !is_valid_commit_id(*before)) return fail(GitError::failed("git log", "invalid cursor sha"));

  std::vector<std::string> args = {"log", "--no-color", "--shortstat", "--max-count=" + std::to_string(n),
                                   "--format=" + std::string(kLogFormat)};
  if (paged) {
    // The next page continues HEAD's own walk after the cursor, so a history with merges is listed
    // without gaps or repeats (the cursor's own history would lose the merged side). The walk is read
    // as it streams and ends once the page after the cursor is known; the page's commits are then
    // shown as listed.
    WalkCursor walk(*before, n);
    // Each piece of rev-list output goes to walk.feed, and the walk ending early shows up as
    // listed->stopped.
    auto listed =
        run_git_streamed(repo->display, {"rev-list", "HEAD"}, [&walk](std::string_view c) { return walk.feed(c); });
    if (!listed) return fail(listed.error());
    // A timeout after the walk has already stopped is not an error, because the page is already
    // known.
    if (listed->timed_out && !listed->stopped) return fail(GitError::timeout("git log"));
    // Only a listing that ran to its end is judged by its exit code. A failure such as an unborn
    // HEAD goes through log_failure, and otherwise finish lets the walk settle the page from all
    // it saw.
    if (!listed->stopped) {
      if (!listed->exit_code || *listed->exit_code != 0) return log_failure(*listed);
      walk.finish();
    }
    // A cursor outside HEAD's history (HEAD moved since) or at its end: nothing follows.
    if (walk.page().empty()) return std::vector<LogEntry>{};
    // --no-walk=unsorted makes git log show only the given ids, in the given order, without
    // walking their ancestors.
    args.push_back("--no-walk=unsorted");
    args.insert(args.end(), walk.page().begin(), walk.page().end());
  }
  auto out = run_git(repo->display, args);
  if (!out) return fail(out.error());
  if (out->timed_out) return fail(GitError::timeout("git log"));
  // A failed first-page run goes through log_failure, so an empty repository yields an empty page
  // and not an error.
  if (!out->exit_code || *out->exit_code != 0) return log_failure(*out);
  return parse_log(out->stdout_bytes, n);
}

Json CommitFile::to_json() const {
  Json j = Json::object();
  j["path"] = path;
  // Null unless name-status or numstat gave an old path, as for a rename or copy.
  j["originalPath"] = original_path ? Json(*original_path) : Json(nullptr);
  j["status"] = status;
  j["statusLabel"] = status_label;
  j["added"] = added;
  j["removed"] = removed;
  j["isBinary"] = is_binary;
  return j;
}

// An unknown letter is labelled "Status " followed by the letter.
std::string status_label(char c) {
  switch (c) {
    case 'A': return "Added";
    case 'C': return "Copied";
    case 'D': return "Deleted";
    case 'M': return "Modified";
    case 'R': return "Renamed";
    case 'T': return "Type changed";
    case 'U': return "Unmerged";
    default: break;
  }
  // The byte passes through utf8_lossy, so a non-ASCII status still yields valid text.
  return "Status " + text::utf8_lossy(std::string_view(&c, 1));
}

namespace {
// Splits on NUL and drops empty tokens, so the trailing NUL of -z output adds nothing.
std::vector<std::string_view> nul_tokens(std::string_view out) {
  std::vector<std::string_view> t;
  for (auto tok : split_fields(out, '\0', SIZE_MAX)) {
    if (!tok.empty()) t.push_back(tok);
  }
  return t;
}
}  // namespace

// The listing is a status token, such as "M" or "R100", followed by one path, or two for renames
// and copies (old, then new). Only the first character of the status is kept, so "R100" becomes
// "R".
std::vector<CommitFile> parse_name_status(std::string_view out) {
  std::vector<CommitFile> files;
  const auto tokens = nul_tokens(out);
  size_t k = 0;
  while (k < tokens.size()) {
    const char c = tokens[k][0];
    const size_t paths = (c == 'R' || c == 'C') ? 2 : 1;
    // A record whose paths are cut off ends the parse, and the entries before it are kept.
    if (k + paths >= tokens.size()) break;
    CommitFile f;
    f.status = std::string(1, c);
    f.status_label = status_label(c);
    bool valid = text::is_valid_utf8(tokens[k]);
    if (paths == 2) {
      f.original_path = std::string(tokens[k + 1]);
      f.path = std::string(tokens[k + 2]);
      valid = valid && text::is_valid_utf8(tokens[k + 1]) && text::is_valid_utf8(tokens[k + 2]);
    } else {
      f.path = std::string(tokens[k + 1]);
      valid = valid && text::is_valid_utf8(tokens[k + 1]);
    }
    // The cursor advances before the validity check, so a dropped entry cannot shift the tokens
    // that follow.
    k += paths + 1;
    // A path that is not UTF-8 costs only its own entry.
    if (valid) files.push_back(std::move(f));
  }
  return files;
}

void apply_numstat(std::vector<CommitFile>& files, std::string_view out) {
  // A record names its entry by path, and the first entry of a path answers for it: one lookup per
  // record, so a commit of many files costs what its listing does.
  std::unordered_map<std::string_view, CommitFile*> by_path;
  // The keys view strings owned by files, so files must not grow or be moved while the map is in
  // use.
  by_path.reserve(files.size());
  for (auto& e : files) by_path.emplace(e.path, &e);
  const auto tokens = nul_tokens(out);
  size_t k = 0;
  while (k < tokens.size()) {
    // With -z, a record is "added\tremoved\tpath" in one token. A rename or copy ends in an empty
    // path field and is followed by its old and new paths as two separate tokens.
    const auto f = split_fields(tokens[k], '\t', 3);
    const std::string_view added = f.size() > 0 ? f[0] : "0";
    const std::string_view removed = f.size() > 1 ? f[1] : "0";
    const std::string_view path = f.size() > 2 ? f[2] : "";
    // Binary files are listed with "-" counts and get zero added and removed lines.
    const bool binary = added == "-" && removed == "-";
    std::string_view target, old;
    if (!path.empty()) {
      target = path;
      k += 1;
    } else {
      // A rename record cut off at the end of the output is consumed and skipped.
      old = k + 1 < tokens.size() ? tokens[k + 1] : "";
      const bool complete = k + 2 < tokens.size();
      if (complete) target = tokens[k + 2];
      k += 3;
      if (!complete) continue;
    }
    const auto found = by_path.find(target);
    // A record naming no listed path, for example one dropped for invalid UTF-8, is ignored.
    if (found == by_path.end()) continue;
    CommitFile& e = *found->second;
    e.is_binary = binary;
    e.added = binary ? 0 : parse_number<uint32_t>(added);
    e.removed = binary ? 0 : parse_number<uint32_t>(removed);
    // The old path is filled in only when name-status gave none and it differs from the new path.
    if (!old.empty() && !e.original_path && old != e.path) e.original_path = std::string(old);
  }
}

GitResult<GitDiff> show_commit_patch(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                     const std::string& sha, const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  if (!is_valid_commit_id(sha)) return fail(GitError::failed("git show", "invalid commit identifier"));
  // The trailing "--" makes git read the sha only as a revision, never as a path.
  auto out = run_git(repo->display, {"show", "--no-color", "--no-ext-diff", "--patch-with-stat", sha, "--"});
  if (!out) return fail(out.error());
  if (auto ok = classify_git_failure(*out, "git show failed"); !ok) return fail(ok.error());
  // Truncated output is still returned, and its truncation flag travels with the text.
  return GitDiff{text::utf8_lossy(out->stdout_bytes), out->stdout_truncated};
}

GitResult<std::vector<CommitFile>> list_commit_files(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                                     const std::string& sha, const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  if (!is_valid_commit_id(sha)) return fail(GitError::failed("git diff-tree", "invalid commit sha"));

  // What to compare: a root commit against the empty tree, a merge against its first parent (as its
  // patch is shown), any other commit against its parent.
  auto parents = run_git(repo->display, {"rev-list", "--parents", "-n", "1", sha});
  if (!parents) return fail(parents.error());
  if (auto ok = classify_git_failure(*parents, "git diff-tree failed"); !ok) return fail(ok.error());
  // The first id is the commit itself. For example, "c p1 p2" is a merge of three ids, compared as
  // ids[1] against sha. No output at all is handled like a root commit.
  const auto ids = split_parents(text::utf8_lossy(parents->stdout_bytes));
  // -r lists files inside subfolders, -z separates the output with NUL, and -M detects renames.
  std::vector<std::string> base = {"diff-tree", "--no-commit-id", "-r", "-z", "-M"};
  std::vector<std::string> revs;
  if (ids.size() <= 1) {
    base.push_back("--root");
    revs = {sha};
  } else if (ids.size() == 2) {
    revs = {sha};
  } else {
    revs = {ids[1], sha};
  }

  // Two runs, made side by side: git keeps only one of the two listings when both are asked for at once.
  auto listing = [&](const char* kind) -> GitResult<std::string> {
    std::vector<std::string> args = base;
    args.push_back(kind);
    args.insert(args.end(), revs.begin(), revs.end());
    auto out = run_git(repo->display, args);
    if (!out) return fail(out.error());
    if (auto ok = classify_git_failure(*out, "git diff-tree failed"); !ok) return fail(ok.error());
    return std::move(out->stdout_bytes);
  };
  auto [names, counts] =
      side_by_side([&listing] { return listing("--name-status"); }, [&listing] { return listing("--numstat"); });
  // Either failed listing fails the whole call.
  if (!names) return fail(names.error());
  if (!counts) return fail(counts.error());
  // The name-status listing decides which files appear, and numstat only fills in their counts.
  auto files = parse_name_status(*names);
  apply_numstat(files, *counts);
  return files;
}

GitResult<DiffContent> load_commit_file_diff(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                             const std::string& sha, const std::string& path,
                                             const std::optional<std::string>& original_path,
                                             const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  if (!is_valid_commit_id(sha)) return fail(GitError::failed("git show", "invalid commit sha"));
  // Both paths are checked and made root-relative before being joined into "rev:path" blob specs.
  auto p = validate_repo_path(repo->path, path);
  if (!p) return fail(p.error());
  // Without an original path, the old side is read at the new path.
  std::string o = *p;
  if (original_path && !original_path->empty()) {
    auto v = validate_repo_path(repo->path, *original_path);
    if (!v) return fail(v.error());
    o = std::move(*v);
  }
  auto parent = run_git_first_line(repo->display, {"rev-parse", sha + "^"});
  if (!parent) return fail(parent.error());

  GitResult<BlobContent> before = BlobContent{};
  // When no parent line comes back, as for a root commit, the old side stays an empty BlobContent.
  if (*parent) {
    before = show_blob(repo->display, **parent + ":" + o);
    if (!before) return fail(before.error());
  }
  auto after = show_blob(repo->display, sha + ":" + *p);
  if (!after) return fail(after.error());

  // --literal-pathspecs matches the paths exactly, without glob meaning. "--format=" drops the
  // commit header, and -m with --first-parent diffs a merge against its first parent, as
  // list_commit_files does.
  std::vector<std::string> args = {"--literal-pathspecs", "show", "--no-color", "--no-ext-diff", "--format=", "-m",
                                   "--first-parent", sha, "--", *p};
  // For a rename, the old path is added as well so the diff covers both sides.
  if (o != *p) args.push_back(o);
  auto out = run_git(repo->display, args);
  if (!out) return fail(out.error());
  if (auto ok = classify_git_failure(*out, "git show <commit> -- <path> failed"); !ok) return fail(ok.error());
  return make_diff_content(*before, *after, GitDiff{text::utf8_lossy(out->stdout_bytes), out->stdout_truncated});
}

}  // namespace orvem::git
