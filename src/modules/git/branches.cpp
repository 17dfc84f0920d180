/*
 * Runs git in a repository resolved through the workspace registry to list branches and to switch
 * or sync them. list_branches gathers local branches, worktrees and remote-tracking branches from
 * separate git runs, in that order, and merge_branches folds them into one entry per name. The
 * commands that change the repository or reach a remote first require a trusted repository.
 * single_run gives the simple commands one shape: open the repository, check trust, run git with a
 * timeout and classify the failure. push_upstream resolves the upstream before pushing and reports
 * it split into remote and branch.
 */
#include "modules/git/branches.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/text.h"
#include "modules/git/repo_paths.h"
#include "modules/git/runner.h"

namespace orvem::git {

namespace {

// The output's lines, each kept only when it is UTF-8 (a branch name that is not costs only itself);
// nothing when git failed in any way.
std::vector<std::string> utf8_lines(const std::string& dir, const std::vector<std::string>& args) {
  auto out = run_git(dir, args);
  if (!out || out->timed_out || !out->exit_code || *out->exit_code != 0) return {};
  auto lines = split_output_lines(out->stdout_bytes);
  std::erase_if(lines, [](const std::string& l) { return !text::is_valid_utf8(l); });
  return lines;
}

// Sort rank: local first, worktree next, and any other kind, remote included, last.
int kind_rank(const std::string& kind) { return kind == "local" ? 0 : kind == "worktree" ? 1 : 2; }

GitResult<bool> single_run(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                           const workspace::WorkspaceEnv& ws, const std::vector<std::string>& args,
                           std::chrono::milliseconds timeout, std::string_view op) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  if (auto t = require_trusted(*repo); !t) return t;
  auto out = run_git_with_timeout(repo->display, args, timeout);
  if (!out) return fail(out.error());
  // Returns what classify_git_failure makes of the finished run, with op as its message.
  return classify_git_failure(*out, op);
}

}  // namespace

Json BranchEntry::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["kind"] = kind;
  // A missing path is written as JSON null rather than left out.
  j["worktreePath"] = worktree_path ? Json(*worktree_path) : Json(nullptr);
  j["isHead"] = is_head;
  j["isDetached"] = is_detached;
  return j;
}

Json PushResult::to_json() const {
  Json j = Json::object();
  j["remote"] = remote ? Json(*remote) : Json(nullptr);
  j["branch"] = branch;
  // pushed is written as true for every result.
  j["pushed"] = true;
  return j;
}

PushResult split_upstream(std::string_view upstream) {
  // Splits at the first slash only: "origin/feature/x" gives remote "origin" and branch
  // "feature/x", and "main" gives no remote.
  const auto slash = upstream.find('/');
  if (slash == std::string_view::npos) return {std::nullopt, std::string(upstream)};
  return {std::string(upstream.substr(0, slash)), std::string(upstream.substr(slash + 1))};
}

std::vector<BranchEntry> parse_worktrees(const std::vector<std::string>& lines) {
  std::vector<BranchEntry> out;
  struct Record {
    std::string path, head, branch;
    bool bare = false;
  };
  // The record being read. Each "worktree" line closes the previous record, and lines before the
  // first one are ignored.
  std::optional<Record> open;
  auto close = [&] {
    // A closed record yields no entry when it is bare, otherwise the branch name when one was
    // read. Failing that, it yields a detached entry named from the first seven characters of its
    // HEAD, and nothing when neither was read.
    if (!open || open->bare) return;
    if (!open->branch.empty()) {
      out.push_back({open->branch, "worktree", open->path, false, false});
    } else if (!open->head.empty()) {
      out.push_back({"(detached @ " + open->head.substr(0, 7) + ")", "worktree", open->path, false, true});
    }
  };
  for (const auto& line : lines) {
    const std::string_view l = line;
    if (l.rfind("worktree ", 0) == 0) {
      close();
      open = Record{std::string(text::trim(l.substr(9))), {}, {}, false};
    } else if (l.rfind("HEAD ", 0) == 0) {
      if (open) open->head = std::string(text::trim(l.substr(5)));
    } else if (l.rfind("branch ", 0) == 0) {
      if (open) {
        std::string b(text::trim(l.substr(7)));
        // Only the local prefix is removed: "refs/heads/main" becomes "main", and any other ref is
        // kept whole.
        if (b.size() >= 11 && b.rfind("refs/heads/", 0) == 0) b.erase(0, 11);
        open->branch = std::move(b);
      }
    } else if (l.size() >= 4 && l.rfind("bare", 0) == 0) {
      if (open) open->bare = true;
    }
  }
  // The last record has no following "worktree" line to close it.
  close();
  return out;
}

std::vector<BranchEntry> merge_branches(std::vector<BranchEntry> collected) {
  std::vector<BranchEntry> result;
  std::unordered_map<std::string, size_t> at;
  for (auto& e : collected) {
    // The first occurrence of a name keeps its place; later entries with that name only merge into
    // it.
    auto it = at.find(e.name);
    if (it == at.end()) {
      at.emplace(e.name, result.size());
      result.push_back(std::move(e));
      continue;
    }
    BranchEntry& kept = result[it->second];
    // A worktree entry replaces a local entry of the same name only when that local entry is
    // neither HEAD nor tied to a path. A local "feature" followed by a worktree "feature" at /w
    // becomes the worktree entry, while a local "main" that is HEAD is kept.
    if (e.kind == "worktree" && kept.kind == "local" && !kept.worktree_path && !kept.is_head) {
      kept = std::move(e);
    } else if (e.is_head && !kept.is_head) {
      kept.is_head = true;
    }
  }
  // Names are unique by now, so the order is fully set by rank and then by a byte comparison of
  // names.
  std::stable_sort(result.begin(), result.end(), [](const BranchEntry& a, const BranchEntry& b) {
    const int ra = kind_rank(a.kind), rb = kind_rank(b.kind);
    if (ra != rb) return ra < rb;
    return a.name < b.name;
  });
  return result;
}

GitResult<std::vector<BranchEntry>> list_branches(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                                  const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  const std::string& dir = repo->display;
  // rev-parse --abbrev-ref HEAD prints "HEAD" when HEAD is detached; a failed or empty answer
  // counts as attached.
  auto head = run_git_first_line(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  const bool detached = head && *head && **head == "HEAD";

  std::vector<BranchEntry> collected;
  std::set<std::string> locals;
  // %00 puts a NUL byte between the short name and the HEAD marker, which is "*" for the
  // checked-out branch.
  for (const auto& line : utf8_lines(dir, {"branch", "--no-column", "--format=%(refname:short)%00%(HEAD)"})) {
    const auto nul = line.find('\0');
    std::string name = line.substr(0, nul);
    if (name.empty()) continue;
    std::optional<std::string> marker;
    if (nul != std::string::npos) {
      const auto second = line.find('\0', nul + 1);
      // The marker is the text between the first NUL and the next one, or the end of the line.
      marker = line.substr(nul + 1, second == std::string::npos ? std::string::npos : second - nul - 1);
    }
    const bool is_head = marker && *marker == "*";
    locals.insert(name);
    // Only the marked entry can be detached, and only while HEAD is.
    collected.push_back({std::move(name), "local", std::nullopt, is_head, detached && is_head});
  }
  // Worktrees are collected after the locals, so merge_branches meets the local entry first and
  // can replace it.
  for (auto& e : parse_worktrees(utf8_lines(dir, {"worktree", "list", "--porcelain"}))) collected.push_back(std::move(e));
  for (const auto& line : utf8_lines(dir, {"branch", "--no-column", "-r", "--format=%(refname:short)"})) {
    const std::string_view t = text::trim(line);
    const auto slash = t.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view rest = t.substr(slash + 1);
    // A name without a slash, a remote's HEAD, and a remote branch whose part after the slash is
    // also a local name are left out; with a local "main", "origin/main" is skipped.
    if (rest.empty() || rest == "HEAD" || locals.count(std::string(rest))) continue;
    collected.push_back({std::string(t), "remote", std::nullopt, false, false});
  }
  return merge_branches(std::move(collected));
}

GitResult<bool> checkout_branch(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                const std::string& branch, const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  // Empty names and names starting with '-' are refused, so git never reads the name as an option.
  if (branch.empty() || branch.front() == '-') return fail(GitError::invalid_path(branch));
  if (auto t = require_trusted(*repo); !t) return t;
  // "--" after the name: a file named like the branch is never what gets checked out.
  auto out = run_git(repo->display, {"checkout", branch, "--"});
  if (!out) return fail(out.error());
  return classify_git_failure(*out, "git checkout failed");
}

GitResult<std::optional<std::string>> read_remote_url(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                                      const std::string& name, const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  const bool well_formed =
      !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
      });
  // A name with characters outside [A-Za-z0-9._-], or one longer than 64 characters, yields no URL
  // rather than an error and is never placed in the config key.
  if (!well_formed) return std::optional<std::string>{};
  return run_git_first_line(repo->display, {"config", "--get", "remote." + name + ".url"});
}

GitResult<bool> fetch_prune(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                            const workspace::WorkspaceEnv& ws) {
  // Fetch and pull wait up to the network timeout; the stash commands use the standard one.
  return single_run(reg, repo_root, ws, {"fetch", "--prune"}, git_timeouts().network, "git fetch failed");
}

GitResult<bool> pull_fast_forward(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                  const workspace::WorkspaceEnv& ws) {
  return single_run(reg, repo_root, ws, {"pull", "--ff-only"}, git_timeouts().network, "git pull --ff-only failed");
}

GitResult<bool> push_stash(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                           const workspace::WorkspaceEnv& ws) {
  // --include-untracked puts untracked files aside as well.
  return single_run(reg, repo_root, ws, {"stash", "push", "--include-untracked"}, git_timeouts().standard,
                    "git stash failed");
}

GitResult<bool> pop_stash(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                          const workspace::WorkspaceEnv& ws) {
  return single_run(reg, repo_root, ws, {"stash", "pop"}, git_timeouts().standard, "git stash pop failed");
}

GitResult<PushResult> push_upstream(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                    const workspace::WorkspaceEnv& ws) {
  auto repo = open_repository(reg, repo_root, ws);
  if (!repo) return fail(repo.error());
  if (auto t = require_trusted(*repo); !t) return fail(t.error());
  auto upstream = run_git_first_line(repo->display, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!upstream) return fail(upstream.error());
  // An empty answer means there is no upstream, and the push is not attempted.
  if (!*upstream) return fail(GitError::no_upstream());
  auto out = run_git_with_timeout(repo->display, {"push"}, git_timeouts().network);
  if (!out) return fail(out.error());
  if (auto ok = classify_git_failure(*out, "git push failed"); !ok) return fail(ok.error());
  // The reported remote and branch come from the upstream read before the push.
  return split_upstream(**upstream);
}

}  // namespace orvem::git
