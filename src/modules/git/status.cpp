#include "modules/git/status.h"

#include "core/paths.h"
#include "core/text.h"
#include "modules/git/runner.h"

namespace orvem::git {

namespace {

Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// The checks both repository lookups share: `cwd` authorised, git usable, and the top level of the
// work tree around it (none outside one), which becomes an authorised root.
GitResult<std::optional<CanonicalDir>> find_top_level(workspace::WorkspaceRegistry& reg, const std::string& cwd,
                                                      const workspace::WorkspaceEnv& ws) {
  auto dir = open_repository(reg, cwd, ws);
  if (!dir) return fail(dir.error());
  auto line = run_git_first_line(dir->display, {"rev-parse", "--show-toplevel"});
  if (!line) return fail(line.error());
  if (!*line) return std::optional<CanonicalDir>{};
  auto top = reg.canonicalize_cached(**line, ws);
  if (!top) return fail(top.error());
  // A repository configured with a work tree elsewhere (core.worktree) must not widen the roots: its
  // top level is authorised only when it holds the folder asked about, and never when it is "/".
  if (top->canonical != "/" && paths::starts_with_components(dir->path, top->canonical)) {
    reg.insert_root(top->canonical);
  }
  if (!reg.contains(top->canonical)) return fail(GitError::outside_workspace(text::utf8_lossy(top->canonical)));
  return std::optional<CanonicalDir>(CanonicalDir{top->path_text, top->canonical, top->distro});
}

}  // namespace

Json GitStatus::to_json() const {
  Json files = Json::array();
  for (const auto& f : parsed.changed_files) files.push_back(f.to_json());
  Json j = Json::object();
  j["repoRoot"] = repo_root;
  j["branch"] = parsed.branch;
  j["upstream"] = opt_text(parsed.upstream);
  j["ahead"] = parsed.ahead;
  j["behind"] = parsed.behind;
  j["isDetached"] = parsed.is_detached;
  j["truncated"] = truncated;
  j["changedFiles"] = std::move(files);
  j["stashCount"] = stash_count;
  return j;
}

Json RepoInfo::to_json() const {
  Json j = Json::object();
  j["repoRoot"] = repo_root;
  j["branch"] = branch;
  j["upstream"] = opt_text(upstream);
  j["isDetached"] = is_detached;
  return j;
}

Json PanelSnapshot::to_json() const {
  Json j = Json::object();
  j["repo"] = repo ? repo->to_json() : Json(nullptr);
  j["status"] = status ? status->to_json() : Json(nullptr);
  return j;
}

GitResult<GitStatus> read_status(const std::string& dir) {
  auto out = run_git(dir, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"});
  if (!out) return fail(out.error());
  if (auto ok = classify_git_failure(*out, "git status failed"); !ok) return fail(ok.error());
  StatusParser parser;
  parser.feed(out->stdout_bytes);
  GitStatus st;
  st.repo_root = dir;
  st.parsed = parser.finish();
  st.truncated = out->stdout_truncated;
  if (auto lines = run_git_lines(dir, {"stash", "list"})) {
    for (const auto& l : *lines) {
      if (!text::trim(l).empty()) ++st.stash_count;
    }
  }
  return st;
}

GitResult<GitStatus> load_status(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                 const workspace::WorkspaceEnv& ws) {
  auto dir = open_repository(reg, repo_root, ws);
  if (!dir) return fail(dir.error());
  return read_status(dir->display);
}

GitResult<std::optional<RepoInfo>> resolve_repo_info(workspace::WorkspaceRegistry& reg, const std::string& cwd,
                                                     const workspace::WorkspaceEnv& ws) {
  auto top = find_top_level(reg, cwd, ws);
  if (!top) return fail(top.error());
  if (!*top) return std::optional<RepoInfo>{};
  const std::string& dir = (*top)->display;
  RepoInfo info;
  info.repo_root = dir;
  auto lines = run_git_lines(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!lines) return fail(lines.error());
  if (!lines->empty()) {
    info.branch = lines->front();
  } else {
    auto sym = run_git_first_line(dir, {"symbolic-ref", "--short", "HEAD"});
    if (!sym) return fail(sym.error());
    if (!*sym) return fail(GitError::failed("failed to resolve HEAD", ""));
    info.branch = **sym;
  }
  auto up = run_git_first_line(dir, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!up) return fail(up.error());
  info.upstream = *up;
  info.is_detached = info.branch == "HEAD";
  return std::optional<RepoInfo>(std::move(info));
}

GitResult<PanelSnapshot> load_panel_snapshot(workspace::WorkspaceRegistry& reg, const std::string& cwd,
                                             const workspace::WorkspaceEnv& ws) {
  auto top = find_top_level(reg, cwd, ws);
  if (!top) return fail(top.error());
  if (!*top) return PanelSnapshot{};
  auto st = read_status((*top)->display);
  if (!st) return fail(st.error());
  PanelSnapshot snap;
  snap.repo = RepoInfo{st->repo_root, st->parsed.branch, st->parsed.upstream, st->parsed.is_detached};
  snap.status = std::move(*st);
  return snap;
}

}  // namespace orvem::git
