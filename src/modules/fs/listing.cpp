/*
 * Lists one folder for a file tree, and separately lists only its subfolders. read_dir_entries
 * returns each entry with kind, size, modification time and a git-ignored flag, sorted folders
 * first, then links, then files, each group by lowercase name. The flag comes from a one-level
 * walk under git's ignore rules: names the walk yields are visible and every other entry is
 * flagged; when the folder lies inside an ignored folder the walk is skipped, so every entry is
 * flagged. Flags are set only inside a repository found by repository_top. Names that are not
 * valid UTF-8 are dropped.
 */
#include "modules/fs/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "core/log.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/text.h"
#include "modules/fs/walker.h"

namespace orvem::fs {

namespace {

constexpr std::string_view kTarget = "orvem_lib::modules::fs::tree";

uint64_t mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  // Whole milliseconds: tv_sec 2 and tv_nsec 500000000 give 2500; times before the epoch become 0.
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

// Sort rank: folders 0, links 1, files 2.
int kind_rank(const std::string& kind) { return kind == "dir" ? 0 : kind == "symlink" ? 1 : 2; }

// The nearest folder at or above `path` (textually, links not resolved) that holds ".git".
std::optional<std::string> repository_top(const std::string& path) {
  // For "a/b" the search checks "a/b/.git", then "a/.git", then "./.git" once the parent is empty;
  // for an absolute path an empty parent becomes "/", which is checked last.
  std::string p = path;
  for (;;) {
    struct stat st {};
    // stat succeeds for any kind of entry named ".git", so a ".git" file counts as well.
    if (::stat(join_path(p.empty() ? "." : p, ".git").c_str(), &st) == 0) return p.empty() ? "." : p;
    if (p.empty() || p == "/") return std::nullopt;
    p = paths::parent(p);
    if (p.empty() && path[0] == '/') p = "/";
  }
}

// Whether `path` lies inside a folder that the ignore rules exclude, which makes everything in it
// ignored as git sees it.
bool inside_ignored_folder(const std::string& path, const std::string& top, const IgnoreOptions& opts,
                           std::shared_ptr<const IgnoreRules> global) {
  // Both are canonicalized so links and ".." do not defeat the prefix test; if either fails, the
  // path counts as not ignored.
  auto abs_top = paths::canonicalize(top);
  auto abs_path = paths::canonicalize(path);
  if (!abs_top || !abs_path || !paths::starts_with_components(*abs_path, *abs_top)) return false;
  std::string_view rest = std::string_view(*abs_path).substr(abs_top->size());
  // The chain is built from the repository top down one component at a time, so each folder's
  // ignore files apply to the names below it.
  auto node = IgnoreDir::for_root(*abs_top, *abs_top, opts, std::move(global));
  std::string cur = *abs_top;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) break;
    const size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // Each component, including the last, is tested against its parent's rules; for top "/r" and
    // path "/r/build/out", "build" is tested in "/r" and "out" in "/r/build".
    if (node->ignored(name, true)) return true;
    cur = join_path(cur, name);
    node = IgnoreDir::child(node, cur, name);
  }
  return false;
}

}  // namespace

Json to_json(const FsDirEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["kind"] = e.kind;
  j["size"] = e.size;
  j["mtime"] = e.mtime;
  j["gitignored"] = e.gitignored;
  return j;
}

// Lowercase keys are built once; the stable sort keeps names that differ only in case in their
// incoming order.
void sort_by_lower_name(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (auto& n : names) keyed.emplace_back(text::to_lower(n), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  names.clear();
  for (auto& k : keyed) names.push_back(std::move(k.second));
}

Result<std::vector<FsDirEntry>> read_dir_entries(const std::string& path, bool show_hidden, bool git_decorations,
                                                 const IgnoreEnvironment& env) {
  DIR* d = ::opendir(path.c_str());
  if (!d) {
    const std::string e = last_os_error();
    log::debug(kTarget, "fs_read_dir(" + path + ") failed: " + e);
    return err(e);
  }

  // Stays false outside a repository or when decorations are off, so every entry then reports not
  // ignored.
  bool decorations = false;
  std::unordered_set<std::string> visible;
  if (git_decorations) {
    if (auto top = repository_top(path)) {
      decorations = true;
      WalkOptions w;
      // The walk hides what the listing hides, skips ".ignore" files so only git's view counts,
      // and reads just the direct entries.
      w.skip_hidden = !show_hidden;
      w.ignore.dot_ignore = false;
      w.env = env;
      w.max_depth = 1;
      std::shared_ptr<const IgnoreRules> global;
      // A missing or unreadable global file leaves the pointer empty, meaning no global rules.
      if (auto g = load_global_excludes(env)) global = std::make_shared<const IgnoreRules>(std::move(*g));
      if (!inside_ignored_folder(path, *top, w.ignore, global)) {
        walk(path, w, [&](const WalkEntry& e) {
          if (e.depth == 1 && text::is_valid_utf8(e.name())) visible.emplace(e.name());
          return WalkStep::Continue;
        });
      }
    }
  }

  std::vector<FsDirEntry> out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!text::is_valid_utf8(name)) continue;
    const std::string full = join_path(path, name);
    FsDirEntry entry;
    entry.name = name;
    struct stat st {};
    // stat follows links, so a link to a folder is listed as "dir" with its target's size and
    // time; only a broken link falls through to lstat and "symlink", and an entry neither call can
    // read is skipped.
    if (::stat(full.c_str(), &st) == 0) {
      entry.kind = S_ISDIR(st.st_mode) ? "dir" : "file";
    } else if (::lstat(full.c_str(), &st) == 0) {
      entry.kind = "symlink";
    } else {
      continue;
    }
    if (!show_hidden && name[0] == '.') continue;
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.mtime = mtime_ms(st);
    // A name the walk did not yield is flagged; after the inside_ignored_folder check, visible is
    // empty and all entries are flagged.
    entry.gitignored = decorations && !visible.count(name);
    out.push_back(std::move(entry));
  }
  ::closedir(d);

  // Indices are sorted instead of entries so nothing moves during the sort; ties keep readdir
  // order.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(text::to_lower(out[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const int ra = kind_rank(out[a.second].kind), rb = kind_rank(out[b.second].kind);
    if (ra != rb) return ra < rb;
    return a.first < b.first;
  });
  std::vector<FsDirEntry> sorted;
  sorted.reserve(out.size());
  for (auto& k : keys) sorted.push_back(std::move(out[k.second]));
  return sorted;
}

Result<std::vector<std::string>> list_subdir_names(const std::string& path, bool show_hidden) {
  DIR* d = ::opendir(path.c_str());
  if (!d) {
    const std::string e = last_os_error();
    log::debug(kTarget, "list_subdirs(" + path + ") read_dir failed: " + e);
    return err(e);
  }
  std::vector<std::string> names;
  const int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = false;
    unsigned char type = e->d_type;
    struct stat st {};
    // d_type is trusted when the filesystem fills it; otherwise fstatat without following links
    // decides.
    if (type == DT_UNKNOWN) {
      if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
      is_dir = true;
    } else if (type == DT_LNK) {
      // A link counts only when its target is a folder; broken links are left out.
      is_dir = ::fstatat(dfd, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (!is_dir || !text::is_valid_utf8(name)) continue;
    if (!show_hidden && name[0] == '.') continue;
    names.push_back(name);
  }
  ::closedir(d);
  sort_by_lower_name(names);
  return names;
}

}  // namespace orvem::fs
