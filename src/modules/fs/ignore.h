// Ignore rules as git and ripgrep apply them: gitignore(5) patterns from ".gitignore" (only inside a
// repository), the repository's "info/exclude", the user's global excludes file, and ".ignore" files
// anywhere.
//
// Precedence, strongest first: ".ignore" rules (the deepest folder that has a matching line decides),
// then ".gitignore" rules (likewise), then "info/exclude", then the global file. Within one file the
// last matching line wins. A folder holding ".git" (or ".jj") is the top of a repository: ".gitignore"
// files above it do not reach into it, so a nested repository is a boundary.
//
// The rules only answer for one path at a time; the walker prunes ignored folders, which is what makes
// the children of an ignored folder ignored.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvem::fs {

// git's wildmatch with WM_PATHNAME: "*", "?" and classes never match "/"; "**" between slashes (or at
// either end) matches any number of folders. Backslash escapes. Case-sensitive.
bool wildmatch(std::string_view pattern, std::string_view text);

enum class IgnoreMatch { None, Ignore, Whitelist };

// The lines of one ignore file, in order.
class IgnoreRules {
 public:
  // Parses the content of an ignore file. Malformed lines are dropped; the rest still apply.
  static IgnoreRules parse(std::string_view content);
  bool empty() const { return rules_.empty(); }

  // `rel` is the path relative to the folder the rules belong to, components joined by "/".
  IgnoreMatch match(const std::string& rel, bool is_dir) const { return match(rel.c_str(), is_dir); }
  IgnoreMatch match(const char* rel, bool is_dir) const;

 private:
  struct Rule {
    std::string pattern;  // without "!", leading "/" and trailing "/"
    // Most lines are a plain name or "*" and a plain ending; those skip the general matcher.
    enum class Shape { General, Literal, EndsWith } shape = Shape::General;
    std::string literal;  // the name, or the ending after "*"
    bool negate = false;
    bool dir_only = false;
    bool anchored = false;  // holds a "/" before its end: matched against the whole relative path
  };
  std::vector<Rule> rules_;
};

// Where the user's configuration lives; tests supply their own.
struct IgnoreEnvironment {
  std::string home;             // $HOME
  std::string xdg_config_home;  // $XDG_CONFIG_HOME, may be empty
  static IgnoreEnvironment from_process();
};

// The global excludes file: `core.excludesFile` from the user's git configuration, else
// $XDG_CONFIG_HOME/git/ignore (~/.config/git/ignore). None when it cannot be read.
std::optional<IgnoreRules> load_global_excludes(const IgnoreEnvironment& env);

struct IgnoreOptions {
  bool dot_ignore = true;  // ".ignore" files
  bool git = true;         // ".gitignore", "info/exclude", global excludes
  bool parents = true;     // ignore files of the folders above the walk's root
};

// The rules in force in one folder: its own files plus a link to its parent's. Shared read-only between
// walking threads once built.
class IgnoreDir {
 public:
  // The chain for a walk's root: the folders above it (when `opts.parents`), then the root itself.
  // `root` is the path as the walk uses it; `abs_root` its absolute form, used to find the parents.
  static std::shared_ptr<const IgnoreDir> for_root(const std::string& root, const std::string& abs_root,
                                                   const IgnoreOptions& opts,
                                                   std::shared_ptr<const IgnoreRules> global);

  // The chain for the child folder `name` of `parent`, reading its ignore files from `path`.
  static std::shared_ptr<const IgnoreDir> child(const std::shared_ptr<const IgnoreDir>& parent,
                                                const std::string& path, std::string_view name);

  // Whether an entry of this folder is ignored. `name` is the entry's file name.
  IgnoreMatch match(std::string_view name, bool is_dir) const;
  bool ignored(std::string_view name, bool is_dir) const { return match(name, is_dir) == IgnoreMatch::Ignore; }

  bool has_git() const { return has_git_; }
  bool any_git() const { return any_git_; }

 private:
  void load(const std::string& path);

  std::shared_ptr<const IgnoreDir> parent_;
  std::shared_ptr<const IgnoreRules> global_;
  IgnoreOptions opts_;
  std::string name_;  // this folder's own name (empty for the top of the chain)
  bool has_git_ = false;
  bool any_git_ = false;  // this folder or one above is inside a repository
  bool chain_has_rules_ = false;  // this folder or one above has a rule
  IgnoreRules dot_ignore_;
  IgnoreRules gitignore_;
  IgnoreRules exclude_;  // info/exclude, when this folder holds ".git"
};

}  // namespace orvem::fs
