/*
 * Changes a repository's index, working tree or history. Each operation opens the repository
 * through the workspace registry, validates every path it was given, requires the repository to be
 * trusted, and only then runs git. Paths reach git through run_on_paths, and each run is turned
 * into success or a GitError by judged or classify_git_failure. Unstaging falls back to removing
 * paths from the index when HEAD has no commit yet. Resolving a conflict writes the file
 * atomically before staging it, and committing reads the new commit's hash and subject back with a
 * second git call.
 */
#include "modules/git/changes.h"

#include <sys/stat.h>

#include <fstream>

#include "core/atomic_file.h"
#include "core/json_messages.h"
#include "core/text.h"
#include "modules/git/repo_paths.h"
#include "modules/git/runner.h"

namespace orvem::git {

namespace {

// True when p occurs anywhere in s. Callers lowercase s before the check, so their phrase matches
// ignore case.
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Runs git with literal pathspecs and `paths` after "--", and judges the outcome.
GitResult<GitOutput> run_on_paths(const CanonicalDir& repo, std::vector<std::string> head,
                                  const std::vector<std::string>& paths) {
  // "--literal-pathspecs" is a global option, so it must come before the subcommand that head
  // supplies. For example, head {"add"} with paths {"a b.txt"} gives the arguments
  // --literal-pathspecs add -- "a b.txt".
  std::vector<std::string> args = {"--literal-pathspecs"};
  args.insert(args.end(), head.begin(), head.end());
  args.push_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return run_git(repo.display, args);
}

// A runner error, where git could not be run, passes through unchanged. Otherwise the exit status
// and stderr are classified under op.
GitResult<bool> judged(GitResult<GitOutput> out, std::string_view op) {
  if (!out) return fail(out.error());
  return classify_git_failure(*out, op);
}

// The file-creation mask, read without changing it (umask() would, for every thread).
mode_t creation_mask() {
  // Linux reports the umask as an octal "Umask:" line. For "Umask:\t0027", substr(6) is "\t0027",
  // and stoul in base 8 skips the whitespace and gives 027. If no such line is read, 022 is
  // assumed.
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// The writer names its step and the temporary file it made; the reply carries the system's words.
std::string os_error_of(const std::string& writer_error) {
  // The text after the last ": " is kept. For example, "rename: Permission denied" becomes
  // "Permission denied", and text with no separator is returned whole.
  const auto sep = writer_error.rfind(": ");
  return sep == std::string::npos ? writer_error : writer_error.substr(sep + 2);
}

// Every slash-separated component is compared case-insensitively, so ".git", "sub/.GIT/config" and
// ".git/x" all match. "a/.gitignore" does not match, because its component is ".gitignore".
bool names_git_folder(const std::string& rel) {
  std::string_view rest = rel;
  while (true) {
    const auto slash = rest.find('/');
    // When no slash remains, substr(0, npos) takes the rest, so the last component is still
    // checked before false is returned.
    if (text::ascii_lower(rest.substr(0, slash)) == ".git") return true;
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

// Two shapes are accepted. An array must be exactly [path, untracked], for example ["a.txt",
// true], and any other length is rejected. Anything else must pass record_object before its "path"
// and "untracked" fields are read by name. The first failing step's error is returned.
Result<DiscardEntry> read_discard_entry(const Json& v) {
  if (v.is_array()) {
    if (v.size() != 2) return err(jsonmsg::invalid_length(v.size(), "struct DiscardEntry with 2 elements"));
    auto path = jsonmsg::as_string(v[0]);
    if (!path) return std::move(path).take_error();
    auto untracked = jsonmsg::as_bool(v[1]);
    if (!untracked) return std::move(untracked).take_error();
    return DiscardEntry{std::move(*path), *untracked};
  }
  auto obj = jsonmsg::record_object(v, "DiscardEntry");
  if (!obj) return std::move(obj).take_error();
  auto path = jsonmsg::field_string(v, "path");
  if (!path) return std::move(path).take_error();
  auto untracked = jsonmsg::field_bool(v, "untracked");
  if (!untracked) return std::move(untracked).take_error();
  return DiscardEntry{std::move(*path), *untracked};
}

Json CommitResult::to_json() const {
  Json j = Json::object();
  j["commitSha"] = commit_sha;
  j["summary"] = summary;
  return j;
}

// Any of the four phrases anywhere in the lowercased text is enough, so git's prefixes and
// surrounding lines do not matter.
bool is_unborn_head_error(std::string_view stderr_bytes) {
  const std::string t = text::ascii_lower(text::utf8_lossy(stderr_bytes));
  for (std::string_view p :
       {"ambiguous argument 'head'", "unknown revision", "does not have any commits yet", "bad revision 'head'"}) {
    if (contains(t, p)) return true;
  }
  return false;
}

GitResult<bool> stage_paths(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                            const std::vector<std::string>& paths, const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  // An empty list still opens the repository, so an unknown root fails, but it returns before the
  // trust check and before git runs.
  if (paths.empty()) return true;
  auto rel = validate_repo_paths(repo->path, paths);
  if (!rel) return fail(rel.error());
  // Trust is checked only after every path is validated, so a bad path is reported ahead of an
  // untrusted folder.
  if (auto t = require_trusted(*repo); !t) return t;
  return judged(run_on_paths(*repo, {"add"}, *rel), "git add failed");
}

GitResult<bool> unstage_paths(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                              const std::vector<std::string>& paths, const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  if (paths.empty()) return true;
  auto rel = validate_repo_paths(repo->path, paths);
  if (!rel) return fail(rel.error());
  if (auto t = require_trusted(*repo); !t) return t;
  // reset -q HEAD -- paths sets those index entries back to HEAD, leaving the working tree alone.
  auto reset = run_on_paths(*repo, {"reset", "-q", "HEAD"}, *rel);
  if (!reset) return fail(reset.error());
  // Only a zero exit counts as done. A missing exit code goes on to be examined like any failure.
  if (reset->exit_code && *reset->exit_code == 0) return true;
  // A timed-out run is never taken for an unborn HEAD, even if its partial stderr matches.
  if (!reset->timed_out && is_unborn_head_error(reset->stderr_bytes)) {
    // Without a first commit there is no HEAD to reset to: take the paths out of the index instead.
    return judged(run_on_paths(*repo, {"rm", "--cached", "-r", "-q"}, *rel), "git rm --cached failed");
  }
  // Any other failure, including a timeout, is reported under "git reset failed".
  return classify_git_failure(*reset, "git reset failed");
}

GitResult<bool> discard_changes(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                const std::vector<DiscardEntry>& entries, const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  if (entries.empty()) return true;
  // Every entry is validated before any git command runs, so one bad path ends the call with
  // nothing changed.
  std::vector<std::string> tracked, untracked;
  for (const auto& e : entries) {
    auto rel = validate_repo_path(repo->path, e.path);
    if (!rel) return fail(rel.error());
    (e.untracked ? untracked : tracked).push_back(std::move(*rel));
  }
  if (auto t = require_trusted(*repo); !t) return t;
  if (!tracked.empty()) {
    // Tracked paths are restored first, which resets the working tree from the index and leaves
    // staged changes. If this fails, clean is not run.
    if (auto ok = judged(run_on_paths(*repo, {"restore", "--worktree"}, tracked), "git restore failed"); !ok) {
      return ok;
    }
  }
  if (!untracked.empty()) {
    // -d lets clean remove untracked directories under the given paths as well as files, and -f is
    // what permits deletion at all.
    if (auto ok = judged(run_on_paths(*repo, {"clean", "-f", "-d", "-q"}, untracked), "git clean failed"); !ok) {
      return ok;
    }
  }
  return true;
}

GitResult<bool> resolve_conflict(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                 const std::string& path, const std::string& content,
                                 const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  auto abs = check_repo_path(repo->path, path);
  if (!abs) return fail(abs.error());
  // An empty rel means the path is the repository's top level itself, which is not a file to
  // write.
  const std::string rel = to_repo_relative(repo->path, *abs);
  // The repository's own files are never the user's content, whatever link led there.
  if (rel.empty() || names_git_folder(rel)) return fail(GitError::invalid_path(path));
  if (auto t = require_trusted(*repo); !t) return t;
  AtomicWriteOptions opts;
  // 0666 with the umask's bits removed, as a plain create would give: umask 022 gives 0644, and
  // umask 077 gives 0600.
  opts.new_file_mode = 0666 & ~creation_mask();
  // The writer's error is cut down to the system's text before it is wrapped as an Io error.
  if (auto w = write_file_atomic(*abs, content, opts); !w) return fail(GitError::io(os_error_of(w.error())));
  return judged(run_on_paths(*repo, {"add"}, {rel}), "git add failed");
}

GitResult<CommitResult> create_commit(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                      const std::string& message, const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  const std::string trimmed(text::trim(message));
  // A message of only whitespace is rejected before the trust check and before git runs.
  if (trimmed.empty()) return fail(GitError::empty_commit_message());
  if (auto t = require_trusted(*repo); !t) return fail(t.error());
  // The trimmed message is one argument after -m. With no pathspecs, only what is already staged
  // is committed.
  auto out = run_git(repo->display, {"commit", "-m", trimmed});
  if (!out) return fail(out.error());
  if (!(out->exit_code && *out->exit_code == 0)) {
    // The "nothing staged" notices can appear on either stream, so stderr and stdout are joined
    // and searched together.
    const std::string said = text::ascii_lower(text::utf8_lossy(out->stderr_bytes)) + "\n" +
                             text::ascii_lower(text::utf8_lossy(out->stdout_bytes));
    // git words "nothing staged" three ways, depending on what else the tree holds.
    if (!out->timed_out && (contains(said, "nothing to commit") || contains(said, "nothing added to commit") ||
                            contains(said, "no changes added to commit"))) {
      return fail(GitError::failed("git commit", "nothing staged"));
    }
    // classify_git_failure succeeds only for exit 0, which this branch excludes, so it always
    // yields an error here.
    auto judged_out = classify_git_failure(*out, "git commit failed");
    if (!judged_out) return fail(judged_out.error());
  }
  // %H%n%s prints the full hash, then the subject on the next line. A missing second line gives an
  // empty summary.
  auto lines = run_git_lines(repo->display, {"show", "-s", "--format=%H%n%s", "HEAD"});
  if (!lines) return fail(lines.error());
  // With no output at all, there is no hash to report.
  if (lines->empty()) return fail(GitError::failed("failed to resolve commit sha", ""));
  return CommitResult{(*lines)[0], lines->size() > 1 ? (*lines)[1] : std::string()};
}

}  // namespace orvem::git
