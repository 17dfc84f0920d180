#include "modules/git/status.h"

#include <sys/stat.h>

#include "core/paths.h"
#include "core/text.h"
#include "modules/git/availability.h"
#include "modules/git/runner.h"
#include "modules/git/side_by_side.h"

namespace orvem::git {

namespace {

Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// The top level that `rev-parse --show-toplevel` printed in `dir` (none: not in a work tree) as an
// authorised root.
GitResult<std::optional<CanonicalDir>> authorise_top_level(workspace::WorkspaceRegistry& reg, const CanonicalDir& dir,
                                                           const std::optional<std::string>& line,
                                                           const workspace::WorkspaceEnv& ws) {
  if (!line) return std::optional<CanonicalDir>{};
  auto top = reg.canonicalize_cached(*line, ws);
  if (!top) return fail(top.error());
  // A repository configured with a work tree elsewhere (core.worktree) must not widen the roots: its
  // top level is authorised only when it holds the folder asked about, and never when it is "/".
  if (top->canonical != "/" && paths::starts_with_components(dir.path, top->canonical)) {
    reg.insert_root(top->canonical);
  }
  if (!reg.contains(top->canonical)) return fail(GitError::outside_workspace(text::utf8_lossy(top->canonical)));
  return std::optional<CanonicalDir>(CanonicalDir{top->path_text, top->canonical, top->distro});
}

// The checks both repository lookups share: `cwd` authorised, git usable, and the top level of the
// work tree around it (none outside one), which becomes an authorised root.
GitResult<std::optional<CanonicalDir>> find_top_level(workspace::WorkspaceRegistry& reg, const std::string& cwd,
                                                      const workspace::WorkspaceEnv& ws) {
  auto dir = open_repository(reg, cwd, ws);
  if (!dir) return fail(dir.error());
  auto line = run_git_first_line(dir->display, {"rev-parse", "--show-toplevel"});
  if (!line) return fail(line.error());
  return authorise_top_level(reg, *dir, *line, ws);
}

// `work_tree`: the folder git must take as the work tree, whatever the repository's configuration
// says; empty: git's own.
std::vector<std::string> status_args(bool with_stash, const std::string& work_tree) {
  std::vector<std::string> args;
  if (!work_tree.empty()) args.push_back("--work-tree=" + work_tree);
  for (const char* a : {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"}) args.emplace_back(a);
  if (with_stash) args.push_back("--show-stash");
  return args;
}

// The stash entries as `git stash list` counts them; 0 when it fails.
uint32_t count_stash_list(const std::string& dir) {
  uint32_t n = 0;
  if (auto lines = run_git_lines(dir, {"stash", "list"})) {
    for (const auto& l : *lines) {
      if (!text::trim(l).empty()) ++n;
    }
  }
  return n;
}

// The status run, and the stash count where the status cannot carry it.
struct StatusRuns {
  GitResult<GitOutput> status;
  std::optional<uint32_t> stash_listed;
};

// git prints the stash count in its status when asked (porcelain v2 since 2.35): one run does both.
// An older git is asked with `git stash list` beside the status.
StatusRuns run_status(const std::string& dir, const std::optional<std::string>& distro,
                      const std::string& work_tree = {}) {
  if (git_at_least(distro, 2, 35)) return {run_git(dir, status_args(true, work_tree)), std::nullopt};
  auto [status, stash] = side_by_side([&] { return run_git(dir, status_args(false, work_tree)); },
                                      [&dir] { return count_stash_list(dir); });
  return {std::move(status), stash};
}

// A folder that holds a `.git` of its own is most likely a work tree's top level, as when the panel
// asks again for the repository it found. Only a hint: git's answer decides.
bool looks_like_top_level(const std::string& dir) {
  struct stat st {};
  return ::stat((dir + "/.git").c_str(), &st) == 0;
}

GitResult<GitStatus> status_of(const std::string& dir, StatusRuns runs) {
  if (!runs.status) return fail(runs.status.error());
  GitOutput& out = *runs.status;
  if (auto ok = classify_git_failure(out, "git status failed"); !ok) return fail(ok.error());
  StatusParser parser;
  parser.feed(out.stdout_bytes);
  GitStatus st;
  st.repo_root = dir;
  st.parsed = parser.finish();
  st.truncated = out.stdout_truncated;
  st.stash_count = runs.stash_listed.value_or(st.parsed.stash_count.value_or(0));
  return st;
}

}  // namespace

Json GitStatus::to_json() const& { return GitStatus(*this).to_json(); }

Json GitStatus::to_json() && {
  Json files = Json::array();
  auto& list = files.get_ref<Json::array_t&>();
  list.reserve(parsed.changed_files.size());
  for (auto& f : parsed.changed_files) list.push_back(std::move(f).to_json());
  Json j = Json::object();
  j["repoRoot"] = std::move(repo_root);
  j["branch"] = std::move(parsed.branch);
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

void GitStatus::write_json(JsonText& out) const {
  out.begin_object();
  out.key("repoRoot");
  out.string(repo_root);
  out.key("branch");
  out.string(parsed.branch);
  out.key("upstream");
  out.opt_string(parsed.upstream);
  out.key("ahead");
  out.number(parsed.ahead);
  out.key("behind");
  out.number(parsed.behind);
  out.key("isDetached");
  out.boolean(parsed.is_detached);
  out.key("truncated");
  out.boolean(truncated);
  out.key("changedFiles");
  out.begin_array();
  for (const auto& f : parsed.changed_files) f.write_json(out);
  out.end_array();
  out.key("stashCount");
  out.number(stash_count);
  out.end_object();
}

namespace {

// About what the status takes as text, so that the reply is written without growing its buffer.
size_t text_size_hint(const ParsedStatus& s) {
  size_t n = 256;
  for (const auto& f : s.changed_files) n += 150 + f.path.size() + (f.original_path ? f.original_path->size() : 0);
  return n;
}

}  // namespace

std::string GitStatus::to_json_text() const {
  JsonText out;
  out.reserve(text_size_hint(parsed));
  write_json(out);
  return std::move(out).take();
}

void RepoInfo::write_json(JsonText& out) const {
  out.begin_object();
  out.key("repoRoot");
  out.string(repo_root);
  out.key("branch");
  out.string(branch);
  out.key("upstream");
  out.opt_string(upstream);
  out.key("isDetached");
  out.boolean(is_detached);
  out.end_object();
}

std::string PanelSnapshot::to_json_text() const {
  JsonText out;
  out.reserve(status ? text_size_hint(status->parsed) + 512 : 64);
  out.begin_object();
  out.key("repo");
  repo ? repo->write_json(out) : out.null();
  out.key("status");
  status ? status->write_json(out) : out.null();
  out.end_object();
  return std::move(out).take();
}

Json PanelSnapshot::to_json() const& { return PanelSnapshot(*this).to_json(); }

Json PanelSnapshot::to_json() && {
  Json j = Json::object();
  j["repo"] = repo ? repo->to_json() : Json(nullptr);
  j["status"] = status ? std::move(*status).to_json() : Json(nullptr);
  return j;
}

GitResult<GitStatus> read_status(const std::string& dir, const std::optional<std::string>& distro) {
  return status_of(dir, run_status(dir, distro));
}

GitResult<GitStatus> load_status(workspace::WorkspaceRegistry& reg, const std::string& repo_root,
                                 const workspace::WorkspaceEnv& ws) {
  auto dir = open_repository(reg, repo_root, ws);
  if (!dir) return fail(dir.error());
  return read_status(dir->display, dir->distro);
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
  auto dir = open_repository(reg, cwd, ws);
  if (!dir) return fail(dir.error());
  auto find_top = [&d = *dir] { return run_git_first_line(d.display, {"rev-parse", "--show-toplevel"}); };
  // Most likely `cwd` is the top level (the panel asks again with the root it found): then the status
  // runs beside the top-level lookup, held to `cwd` as its work tree so that it never reads a folder
  // the repository's configuration names instead (core.worktree), and counts once git agrees that
  // `cwd` is the top level. Anywhere else the lookup comes first.
  std::optional<StatusRuns> early;
  auto line = [&] {
    if (!looks_like_top_level(dir->path)) return find_top();
    auto [found, runs] = side_by_side(find_top, [&d = *dir] { return run_status(d.display, d.distro, d.display); });
    early = std::move(runs);
    return std::move(found);
  }();
  if (!line) return fail(line.error());
  auto top = authorise_top_level(reg, *dir, *line, ws);
  if (!top) return fail(top.error());
  if (!*top) return PanelSnapshot{};
  const CanonicalDir& t = **top;
  auto st = early && t.path == dir->path ? status_of(t.display, std::move(*early)) : read_status(t.display, t.distro);
  if (!st) return fail(st.error());
  PanelSnapshot snap;
  snap.repo = RepoInfo{st->repo_root, st->parsed.branch, st->parsed.upstream, st->parsed.is_detached};
  snap.status = std::move(*st);
  return snap;
}

}  // namespace orvem::git
