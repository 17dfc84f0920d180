/*
 * Walks a directory tree with ignore rules, either depth first on the calling thread or over a
 * pool of threads sharing one stack. Both start with open_root, which finds where relative paths
 * begin and builds the root's rules. Both list folders with read_children and filter each child
 * through excluded and the caller's drop. A child folder's rules are derived from its parent's
 * with IgnoreDir::child, and only for folders that are entered.
 */
#include "modules/fs/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "core/thread.h"

namespace orvem::fs {

namespace {

struct Child {
  std::string name;
  EntryType type;
};

// Used only when readdir gives no type; devices, pipes and sockets become Other.
EntryType type_of_mode(mode_t m) {
  if (S_ISDIR(m)) return EntryType::Dir;
  if (S_ISREG(m)) return EntryType::File;
  if (S_ISLNK(m)) return EntryType::Symlink;
  return EntryType::Other;
}

// The entries of one folder in the order the system lists them; "." and ".." left out.
bool read_children(const std::string& path, std::vector<Child>& out) {
  // Returns false only when the folder cannot be opened; callers ignore it, so an unreadable
  // folder simply has no children.
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  const int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    // Skips exactly "." and ".."; a name such as "..x" is kept.
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    EntryType t;
    switch (e->d_type) {
      case DT_DIR: t = EntryType::Dir; break;
      case DT_REG: t = EntryType::File; break;
      case DT_LNK: t = EntryType::Symlink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW types a link as a link, not as its target; an entry that cannot be
        // examined is left out.
        if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        t = type_of_mode(st.st_mode);
        break;
      }
      default: t = EntryType::Other;
    }
    out.push_back({n, t});
  }
  ::closedir(d);
  return true;
}

struct RootInfo {
  std::shared_ptr<const IgnoreDir> parent_rules;  // the chain above the root
  std::shared_ptr<const IgnoreDir> root_rules;
  size_t rel_offset = 0;
};

std::optional<RootInfo> open_root(const std::string& root, const WalkOptions& opts) {
  if (!paths::is_dir(root)) return std::nullopt;
  RootInfo info;
  // For example, root "/a/b" gives offset 5, so "/a/b/c.txt" has rel "c.txt"; root "/" gives
  // offset 1.
  info.rel_offset = root.size() + (root.empty() || root.back() == '/' ? 0 : 1);
  if (opts.use_ignore) {
    std::shared_ptr<const IgnoreRules> global;
    if (opts.ignore.git) {
      // Global excludes are loaded only when git rules are on; when none are found, the root rules
      // get no global set.
      if (auto g = load_global_excludes(opts.env)) global = std::make_shared<const IgnoreRules>(std::move(*g));
    }
    // The canonical path is used when it can be resolved, otherwise the root as given.
    auto abs = paths::canonicalize(root);
    info.root_rules = IgnoreDir::for_root(root, abs ? *abs : root, opts.ignore, std::move(global));
  }
  return info;
}

// Whether a child of the folder whose rules are `rules` is dropped before it is reported.
bool excluded(const IgnoreDir* rules, const WalkOptions& opts, std::string_view name, EntryType type) {
  // Any match other than None or Ignore is a whitelisting one; it skips the hidden test below.
  // `rules` is null when use_ignore is off.
  IgnoreMatch m = IgnoreMatch::None;
  if (rules) {
    m = rules->match(name, type == EntryType::Dir);
    if (m == IgnoreMatch::Ignore) return true;
  }
  // A whitelisting rule shows a hidden entry, as ripgrep does.
  return m == IgnoreMatch::None && opts.skip_hidden && !name.empty() && name[0] == '.';
}

}  // namespace

// For example ("a", "b") and ("a/", "b") both give "a/b", and ("", "b") gives "b".
std::string join_path(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// Trailing slashes are dropped but one character is kept: "/a/b/" gives "b", "/" gives "/", "c"
// gives "c".
std::string_view WalkEntry::name() const {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

bool walk(const std::string& root, const WalkOptions& opts, const WalkVisitor& visit) {
  auto info = open_root(root, opts);
  if (!info) return false;

  WalkEntry e;
  e.path = root;
  // Using the root's full length makes rel() empty for the root; children use info->rel_offset,
  // which also skips the joining slash.
  e.rel_offset = root.size();
  e.depth = 0;
  e.type = EntryType::Dir;
  const WalkStep first = visit(e);
  // Skip or Quit on the root ends the walk, and max_depth 0 reports only the root; both still
  // return true.
  if (first != WalkStep::Continue || opts.max_depth == 0) return true;

  // Each frame reads its folder's children once and walks them with `next`. A folder's frame is
  // pushed on top of its parent's, so its contents come right after it, before its later siblings.
  struct Frame {
    std::string path;
    std::shared_ptr<const IgnoreDir> rules;
    std::vector<Child> children;
    size_t next = 0;
    size_t depth = 0;  // of the folder itself
  };
  std::vector<Frame> stack;
  {
    Frame f;
    f.path = root;
    f.rules = info->root_rules;
    read_children(root, f.children);
    stack.push_back(std::move(f));
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.children.size()) {
      stack.pop_back();
      continue;
    }
    Child c = std::move(top.children[top.next++]);
    // Excluded entries are dropped before `drop` is asked, so `drop` never sees ignored or hidden
    // ones.
    if (excluded(top.rules.get(), opts, c.name, c.type)) continue;
    e.path = join_path(top.path, c.name);
    e.rel_offset = info->rel_offset;
    e.depth = top.depth + 1;
    e.type = c.type;
    if (opts.drop && opts.drop(e)) continue;
    const WalkStep step = visit(e);
    if (step == WalkStep::Quit) return true;
    // Only Dir entries are entered, so links are never followed. With max_depth 1 the root's
    // children are reported but none of them is read.
    if (step == WalkStep::Skip || c.type != EntryType::Dir || e.depth >= opts.max_depth) continue;
    Frame f;
    f.path = e.path;
    f.depth = e.depth;
    // With no rules (use_ignore off), child frames stay without rules too.
    if (top.rules) f.rules = IgnoreDir::child(top.rules, f.path, c.name);
    read_children(f.path, f.children);
    stack.push_back(std::move(f));  // `top` is not used after this
  }
  return true;
}

size_t search_thread_count() {
  const unsigned n = std::thread::hardware_concurrency();
  // Zero means the processor count is unknown.
  if (n == 0) return 1;
  return n > 12 ? 12 : n;
}

bool walk_parallel(const std::string& root, const WalkOptions& opts, size_t threads,
                   const std::function<WalkVisitor()>& make_visitor) {
  auto info = open_root(root, opts);
  if (!info) return false;
  if (threads == 0) threads = 1;

  // An item carries its parent folder's rules; its own rules are built only if it is taken as a
  // folder to enter.
  struct Item {
    WalkEntry entry;
    std::shared_ptr<const IgnoreDir> parent_rules;  // rules of the folder holding the entry
  };
  // `active` counts items being visited. An empty stack with `active` at 0 means no thread can add
  // work, so the walk is over.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Item> stack;
    size_t active = 0;
    std::atomic<bool> quit{false};
  } sh;

  {
    // The root has depth 0 and no parent rules; the root's own rules are taken from `info` when it
    // is expanded.
    Item root_item;
    root_item.entry.path = root;
    root_item.entry.rel_offset = root.size();
    root_item.entry.type = EntryType::Dir;
    sh.stack.push_back(std::move(root_item));
  }

  auto worker = [&] {
    WalkVisitor visit = make_visitor();
    std::vector<Child> children;
    std::vector<Item> batch;
    for (;;) {
      Item item;
      {
        std::unique_lock lk(sh.mu);
        sh.cv.wait(lk, [&] { return !sh.stack.empty() || sh.active == 0 || sh.quit.load(); });
        // `stop` is asked under the lock before every item; once `quit` is set, items left on the
        // stack are abandoned.
        if (!sh.quit.load() && opts.stop && opts.stop()) sh.quit.store(true);
        if (sh.quit.load() || sh.stack.empty()) {
          sh.cv.notify_all();
          return;
        }
        item = std::move(sh.stack.back());
        sh.stack.pop_back();
        ++sh.active;
      }
      // Visiting runs outside the lock, so visitors run at once on several threads; each thread
      // has its own from make_visitor.
      const WalkStep step = visit(item.entry);
      if (step == WalkStep::Quit) sh.quit.store(true);
      if (step == WalkStep::Continue && item.entry.type == EntryType::Dir && item.entry.depth < opts.max_depth &&
          !sh.quit.load(std::memory_order_relaxed)) {
        std::shared_ptr<const IgnoreDir> rules;
        if (item.entry.depth == 0) {
          rules = info->root_rules;
        } else if (item.parent_rules) {
          rules = IgnoreDir::child(item.parent_rules, item.entry.path, item.entry.name());
        }
        children.clear();
        read_children(item.entry.path, children);
        batch.clear();
        size_t n = 0;
        for (auto& c : children) {
          // `stop` is asked at the 64th, 128th and later child. Children already batched are still
          // pushed, but workers test `quit` before taking any.
          if (opts.stop && (++n & 63) == 0 && opts.stop()) {
            sh.quit.store(true);
            break;
          }
          if (excluded(rules.get(), opts, c.name, c.type)) continue;
          Item it;
          it.entry.path = join_path(item.entry.path, c.name);
          it.entry.rel_offset = info->rel_offset;
          it.entry.depth = item.entry.depth + 1;
          it.entry.type = c.type;
          if (opts.drop && opts.drop(it.entry)) continue;
          it.parent_rules = rules;
          batch.push_back(std::move(it));
        }
        if (!batch.empty()) {
          std::lock_guard g(sh.mu);
          // Reversed, so the folder's first entries are taken first.
          for (auto it = batch.rbegin(); it != batch.rend(); ++it) sh.stack.push_back(std::move(*it));
        }
        // Wakes waiting workers even when nothing was pushed, so they can re-test the stop and
        // quit conditions.
        sh.cv.notify_all();
      }
      {
        std::lock_guard g(sh.mu);
        --sh.active;
        // The last busy worker wakes the others when nothing is left or the walk quit, so each one
        // can see the end and return.
        if (sh.active == 0 && (sh.stack.empty() || sh.quit.load())) sh.cv.notify_all();
      }
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      set_current_thread_name("orvem-fs-grep-" + std::to_string(i));
      worker();
    });
  }
  // Every thread is joined before returning, so the locals the workers capture by reference (`sh`,
  // `info`, `opts`) outlive them.
  for (auto& t : pool) t.join();
  return true;
}

}  // namespace orvem::fs
