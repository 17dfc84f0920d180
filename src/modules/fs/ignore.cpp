/*
 * Decides whether walked entries are ignored, by git-style rule files. dowild matches one pattern
 * against a path, with "*" kept inside a component and "**" able to span components.
 * IgnoreRules::parse turns each line into a rule and gives plain and "*suffix" rules a cheaper
 * shape, and its match tries rules from last to first. IgnoreDir builds a chain of nodes from "/"
 * down to each walked folder, each holding its own .ignore, .gitignore and info/exclude rules, and
 * its match climbs the chain to find the rule that decides. load_global_excludes finds
 * core.excludesFile through the git configuration files.
 */
#include "modules/fs/ignore.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/file_read.h"
#include "modules/fs/walker.h"
#include "core/text.h"

namespace orvem::fs {

namespace {

using uchar = unsigned char;

// kNoMatch lets the caller try the next text position; kAbortAll means no later position can
// match, so every star loop gives up; kAbortToStarStar makes single-star loops give up while a
// "**" loop keeps trying.
enum : int { kMatch = 0, kNoMatch = 1, kAbortAll = -1, kAbortToStarStar = -2 };

bool class_matches(std::string_view name, uchar c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

// An unknown class name aborts the whole match, so a rule holding "[[:foo:]]" never matches.
bool known_class(std::string_view name) {
  for (const char* n : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct", "space",
                        "upper", "xdigit"}) {
    if (name == n) return true;
  }
  return false;
}

// Both strings are NUL-terminated; `p` starts where this level of the match starts.
int dowild(const uchar* p, const uchar* text) {
  // The start of this level's pattern, used to tell whether a "**" begins the pattern or follows a
  // "/".
  const uchar* const pattern = p;
  uchar p_ch;
  for (; (p_ch = *p) != '\0'; text++, p++) {
    uchar t_ch = *text;
    // Text has run out but pattern is left; only a star can match nothing, and every other case
    // ends all attempts.
    if (t_ch == '\0' && p_ch != '*') return kAbortAll;
    switch (p_ch) {
      case '\\':
        p_ch = *++p;
        if (p_ch == '\0') return kNoMatch;  // a lone trailing backslash matches nothing
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return kNoMatch;
        continue;
      case '?':
        if (t_ch == '/') return kNoMatch;
        continue;
      case '*': {
        bool match_slash = false;
        if (*++p == '*') {
          const uchar* prev_p = p - 2;
          while (*++p == '*') {
          }
          if ((prev_p < pattern || *prev_p == '/') && (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            // "**/" may match no folder at all.
            if (p[0] == '/' && dowild(p + 1, text) == kMatch) return kMatch;
            match_slash = true;
          }
        }
        // A trailing single star matches the rest only if no "/" is left, while "**" matches
        // everything.
        if (*p == '\0') {
          if (!match_slash && std::strchr(reinterpret_cast<const char*>(text), '/')) return kNoMatch;
          return kMatch;
        }
        if (!match_slash && *p == '/') {
          // One star before a slash matches the rest of this component.
          const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
          if (!slash) return kNoMatch;
          text = reinterpret_cast<const uchar*>(slash);
          break;  // the loop consumes the slash
        }
        // Each later text position is tried. A single star cannot cross "/", so "*.c" against
        // "src/a.c" gets kAbortToStarStar at the slash; a "**" loop ignores that code and goes on.
        for (;;) {
          if (t_ch == '\0') break;
          const int matched = dowild(p, text);
          if (matched != kNoMatch) {
            if (!match_slash || matched != kAbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            return kAbortToStarStar;
          }
          t_ch = *++text;
        }
        // The text ended with pattern still left, so no later start position can help either.
        return kAbortAll;
      }
      case '[': {
        p_ch = *++p;
        if (p_ch == '^') p_ch = '!';
        const bool negated = p_ch == '!';
        if (negated) p_ch = *++p;
        uchar prev_ch = 0;
        bool matched = false;
        do {
          // An unterminated class aborts everything.
          if (!p_ch) return kAbortAll;
          if (p_ch == '\\') {
            p_ch = *++p;
            if (!p_ch) return kAbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
              p_ch = *++p;
              if (!p_ch) return kAbortAll;
            }
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            // Zeroing prev_ch this way makes the second "-" in "[a-c-e]" a literal.
            p_ch = 0;  // a range cannot start another range
          } else if (p_ch == '[' && p[1] == ':') {
            const uchar* s = p += 2;
            while ((p_ch = *p) && p_ch != ']') p++;
            if (!p_ch) return kAbortAll;
            // "[[:" with no ":]" before the next "]" is read as a plain "[" member.
            if (p - s < 1 || p[-1] != ':') {
              // No ":]": an ordinary "[" in the set.
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              continue;
            }
            const std::string_view name(reinterpret_cast<const char*>(s), static_cast<size_t>(p - s - 1));
            if (!known_class(name)) return kAbortAll;
            if (class_matches(name, t_ch)) matched = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = *++p) != ']');
        // A class never matches "/".
        if (matched == negated || t_ch == '/') return kNoMatch;
        continue;
      }
    }
  }
  // The pattern is used up, so it is a match only if the text is too.
  return *text ? kNoMatch : kMatch;
}

// The last component; a suffix of `rel`, so still NUL-terminated.
const char* base_name(const char* rel) {
  const char* slash = std::strrchr(rel, '/');
  return slash ? slash + 1 : rel;
}

bool wild(const std::string& pattern, const char* text) {
  return dowild(reinterpret_cast<const uchar*>(pattern.c_str()), reinterpret_cast<const uchar*>(text)) == kMatch;
}

// Reads at most 16 MiB (16 << 20); any failure from read_regular_file gives nullopt.
std::optional<std::string> read_small_file(const std::string& path) {
  ReadOptions o;
  o.max_bytes = 16u << 20;
  auto r = read_regular_file(path, o);
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The value of core.excludesFile in one git configuration file, if set there.
std::optional<std::string> excludes_file_setting(const std::string& config) {
  std::optional<std::string> found;
  bool in_core = false;
  size_t pos = 0;
  // The "<=" lets a last line without a line feed be read; pos then passes the size and the loop
  // ends.
  while (pos <= config.size()) {
    size_t end = config.find('\n', pos);
    if (end == std::string::npos) end = config.size();
    std::string_view line = text::trim(std::string_view(config).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Section names are compared in lower case, so "[Core]" counts but a subsection such as [core
    // "x"] does not; text after "]" on the same line is read as a key.
    if (line[0] == '[') {
      const size_t close = line.find(']');
      std::string section(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      section = text::ascii_lower(text::trim(section));
      in_core = section == "core";
      if (close == std::string_view::npos) continue;
      line = text::trim(line.substr(close + 1));
      if (line.empty()) continue;
    }
    if (!in_core) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::ascii_lower(text::trim(line.substr(0, eq))) != "excludesfile") continue;
    std::string_view value = text::trim(line.substr(eq + 1));
    std::string v;
    bool quoted = false;
    // Quotes toggle and are dropped, a backslash keeps the next character, and "#" or ";" outside
    // quotes starts a comment: "\"~/my ignore\" ; note" gives "~/my ignore".
    for (size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\\' && i + 1 < value.size()) {
        v += value[++i];
      } else if (!quoted && (c == '#' || c == ';')) {
        break;
      } else {
        v += c;
      }
    }
    // Each later setting overwrites an earlier one, so the last one in the file wins.
    found = std::string(text::trim(v));
  }
  return found;
}

}  // namespace

// Copying into std::string supplies the NUL terminator dowild needs.
bool wildmatch(std::string_view pattern, std::string_view text) {
  // NUL ends both strings for the matcher; neither a file name nor a rule holds one.
  const std::string p(pattern.substr(0, pattern.find('\0')));
  const std::string t(text.substr(0, text.find('\0')));
  return dowild(reinterpret_cast<const uchar*>(p.c_str()), reinterpret_cast<const uchar*>(t.c_str())) == kMatch;
}

// Lines holding a NUL are skipped, and a trailing "\r" is dropped, so CRLF files parse.
IgnoreRules IgnoreRules::parse(std::string_view content) {
  IgnoreRules out;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string line(content.substr(pos, end - pos));
    pos = end + 1;
    if (line.find('\0') != std::string::npos) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Trailing blanks go unless escaped by a backslash.
    while (!line.empty() && line.back() == ' ') {
      size_t backslashes = 0;
      for (size_t i = line.size() - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
      if (backslashes % 2 == 1) break;
      line.pop_back();
    }
    if (line.empty()) continue;
    Rule r;
    std::string_view p = line;
    if (p[0] == '!') {
      r.negate = true;
      p.remove_prefix(1);
    }
    // A trailing "/" limits the rule to folders, unless the slash is escaped.
    if (!p.empty() && p.back() == '/') {
      size_t backslashes = 0;
      for (size_t i = p.size() - 1; i > 0 && p[i - 1] == '\\'; --i) ++backslashes;
      if (backslashes % 2 == 0) {
        r.dir_only = true;
        p.remove_suffix(1);
      }
    }
    if (p.empty()) continue;
    // Any "/" left, leading or inside, anchors the rule to the folder of the file: "/build"
    // matches only there, while "build" matches a base name at any depth.
    r.anchored = p.find('/') != std::string_view::npos;
    if (p[0] == '/') p.remove_prefix(1);
    if (p.empty()) continue;
    r.pattern = std::string(p);
    // A rule with no wildcard or backslash becomes a string compare, and an unanchored "*.log"
    // becomes a ".log" suffix test on the base name.
    auto plain = [](std::string_view t) { return t.find_first_of("*?[\\") == std::string_view::npos; };
    if (plain(p)) {
      r.shape = Rule::Shape::Literal;
      r.literal = r.pattern;
    } else if (!r.anchored && p.size() > 1 && p[0] == '*' && plain(p.substr(1))) {
      r.shape = Rule::Shape::EndsWith;
      r.literal = std::string(p.substr(1));
    }
    out.rules_.push_back(std::move(r));
  }
  return out;
}

// The last matching rule decides, so rules are tried from the end; a negated rule gives Whitelist.
IgnoreMatch IgnoreRules::match(const char* rel, bool is_dir) const {
  const char* base = base_name(rel);
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    const char* text = it->anchored ? rel : base;
    bool hit;
    switch (it->shape) {
      case Rule::Shape::Literal:
        hit = it->literal == text;
        break;
      case Rule::Shape::EndsWith: {
        const size_t n = std::strlen(text), k = it->literal.size();
        hit = n >= k && std::memcmp(text + n - k, it->literal.data(), k) == 0;
        break;
      }
      default:
        hit = wild(it->pattern, text);
    }
    if (hit) return it->negate ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

IgnoreEnvironment IgnoreEnvironment::from_process() {
  IgnoreEnvironment e;
  if (const char* h = std::getenv("HOME")) e.home = h;
  if (const char* x = std::getenv("XDG_CONFIG_HOME")) e.xdg_config_home = x;
  return e;
}

// The configuration folder is XDG_CONFIG_HOME, or else HOME/.config.
std::optional<IgnoreRules> load_global_excludes(const IgnoreEnvironment& env) {
  const std::string config_home =
      !env.xdg_config_home.empty() ? env.xdg_config_home : (env.home.empty() ? "" : env.home + "/.config");
  std::optional<std::string> setting;
  // git reads the XDG file first and ~/.gitconfig after it; the last value wins.
  std::vector<std::string> configs;
  if (!config_home.empty()) configs.push_back(config_home + "/git/config");
  if (!env.home.empty()) configs.push_back(env.home + "/.gitconfig");
  for (const auto& c : configs) {
    if (auto content = read_small_file(c)) {
      if (auto v = excludes_file_setting(*content)) setting = std::move(v);
    }
  }
  std::string path;
  if (setting && !setting->empty()) {
    path = *setting;
    // A leading "~/" is expanded with HOME; without a setting, the default is git/ignore under the
    // configuration folder.
    if (path.rfind("~/", 0) == 0 && !env.home.empty()) path = env.home + path.substr(1);
  } else if (!config_home.empty()) {
    path = config_home + "/git/ignore";
  }
  if (path.empty()) return std::nullopt;
  auto content = read_small_file(path);
  if (!content) return std::nullopt;
  return IgnoreRules::parse(*content);
}

// A folder with .git or .jj starts a repository; any_git_ carries that down from ancestors, and
// .gitignore and info/exclude are read only inside one.
void IgnoreDir::load(const std::string& path) {
  has_git_ = path_exists(join_path(path, ".git")) || path_exists(join_path(path, ".jj"));
  any_git_ = has_git_ || (parent_ && parent_->any_git_);
  if (opts_.dot_ignore) {
    if (auto c = read_small_file(join_path(path, ".ignore"))) dot_ignore_ = IgnoreRules::parse(*c);
  }
  if (opts_.git && any_git_) {
    if (auto c = read_small_file(join_path(path, ".gitignore"))) gitignore_ = IgnoreRules::parse(*c);
    if (has_git_) {
      std::string git_dir = join_path(path, ".git");
      struct stat st {};
      // When .git is a file, its "gitdir:" line names the real folder, taken as relative to this
      // folder unless it is absolute.
      if (::stat(git_dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // A linked work tree or submodule: ".git" names the real folder.
        if (auto c = read_small_file(git_dir)) {
          std::string_view v = text::trim(*c);
          if (v.rfind("gitdir:", 0) == 0) {
            std::string target(text::trim(v.substr(7)));
            git_dir = !target.empty() && target[0] == '/' ? target : join_path(path, target);
          }
        }
      }
      if (auto c = read_small_file(git_dir + "/info/exclude")) exclude_ = IgnoreRules::parse(*c);
    }
  }
  // chain_has_rules_ lets match return at once when neither this folder nor any ancestor has
  // rules.
  chain_has_rules_ = !dot_ignore_.empty() || !gitignore_.empty() || !exclude_.empty() ||
                     (parent_ && parent_->chain_has_rules_);
}

// With opts.parents, a node is made for "/" and each ancestor of abs_root. For "/home/u/p" these
// are "/" (name ""), "/home" (name "home") and "/home/u" (name "u"); the root node is named "p"
// and loaded from `root` as given.
std::shared_ptr<const IgnoreDir> IgnoreDir::for_root(const std::string& root, const std::string& abs_root,
                                                     const IgnoreOptions& opts,
                                                     std::shared_ptr<const IgnoreRules> global) {
  std::shared_ptr<const IgnoreDir> parent;
  // The components of the absolute root; every folder above the root gets its node.
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos < abs_root.size()) {
    while (pos < abs_root.size() && abs_root[pos] == '/') ++pos;
    const size_t end = abs_root.find('/', pos);
    std::string part = abs_root.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!part.empty()) parts.push_back(std::move(part));
    if (end == std::string::npos) break;
    pos = end;
  }
  if (opts.parents) {
    std::string dir = "/";
    for (size_t i = 0; i < parts.size(); ++i) {
      auto node = std::make_shared<IgnoreDir>();
      node->parent_ = parent;
      node->global_ = global;
      node->opts_ = opts;
      node->name_ = i == 0 ? std::string() : parts[i - 1];
      node->load(dir);
      parent = std::move(node);
      dir = join_path(dir, parts[i]);
    }
  }
  auto node = std::make_shared<IgnoreDir>();
  node->parent_ = parent;
  node->global_ = std::move(global);
  node->opts_ = opts;
  node->name_ = parts.empty() ? std::string() : parts.back();
  node->load(root);
  return node;
}

// The child shares its parent's global rules and options.
std::shared_ptr<const IgnoreDir> IgnoreDir::child(const std::shared_ptr<const IgnoreDir>& parent,
                                                  const std::string& path, std::string_view name) {
  auto node = std::make_shared<IgnoreDir>();
  node->parent_ = parent;
  node->global_ = parent->global_;
  node->opts_ = parent->opts_;
  node->name_ = std::string(name);
  node->load(path);
  return node;
}

IgnoreMatch IgnoreDir::match(std::string_view name, bool is_dir) const {
  const bool want_global = opts_.git && any_git_ && global_ && !global_->empty();
  if (!chain_has_rules_ && !want_global) return IgnoreMatch::None;
  // The folders whose rules can decide, deepest first, and whether the global file applies at the top
  // of the repository among them.
  thread_local std::vector<const IgnoreDir*> visited;
  visited.clear();
  size_t top = SIZE_MAX;
  bool saw_git = false;
  for (const IgnoreDir* d = this; d; d = d->parent_.get()) {
    // The climb stops where no rules remain above, unless the global rules still need the
    // repository's top folder.
    if (!d->chain_has_rules_ && (top != SIZE_MAX || saw_git || !want_global)) break;
    if (any_git_ && !saw_git && d->has_git_) top = visited.size();
    saw_git = saw_git || d->has_git_;
    visited.push_back(d);
  }
  const size_t count = visited.size();
  // The path relative to the highest of them, built once; each lower folder's view is a suffix.
  std::string full;
  // For visited [c, b, a], full is "b/c/name", relative to a; the path relative to b is the suffix
  // "c/name", and relative to c it is "name".
  for (size_t i = count; i-- > 1;) {
    full += visited[i - 1]->name_;
    full += '/';
  }
  full += name;
  size_t len = name.size();
  IgnoreMatch m_ignore = IgnoreMatch::None, m_git = IgnoreMatch::None, m_exclude = IgnoreMatch::None;
  const char* rel_top = nullptr;
  saw_git = false;
  for (size_t i = 0; i < count; ++i) {
    const IgnoreDir* d = visited[i];
    if (i > 0) len += 1 + visited[i - 1]->name_.size();
    const char* rel = full.c_str() + (full.size() - len);
    // For each source, the deepest folder with a verdict wins.
    if (m_ignore == IgnoreMatch::None && !d->dot_ignore_.empty()) m_ignore = d->dot_ignore_.match(rel, is_dir);
    // .gitignore and info/exclude apply up to and including the nearest repository top, and not
    // from folders above it.
    if (any_git_ && !saw_git) {
      if (m_git == IgnoreMatch::None && !d->gitignore_.empty()) m_git = d->gitignore_.match(rel, is_dir);
      if (m_exclude == IgnoreMatch::None && !d->exclude_.empty()) m_exclude = d->exclude_.match(rel, is_dir);
      if (i == top) rel_top = rel;
    }
    saw_git = saw_git || d->has_git_;
  }
  // .ignore rules outrank .gitignore, which outranks info/exclude, which outranks the global file.
  if (m_ignore != IgnoreMatch::None) return m_ignore;
  if (m_git != IgnoreMatch::None) return m_git;
  if (m_exclude != IgnoreMatch::None) return m_exclude;
  if (want_global && rel_top) return global_->match(rel_top, is_dir);
  return IgnoreMatch::None;
}

}  // namespace orvem::fs
