/*
 * Decides whether a git command only reads, and builds the argument list and environment for
 * running it in an untrusted repository. subcommand_index finds the subcommand by skipping options
 * and the values of those in takes_value, and read_only_refusal, reads_work_tree and
 * untrusted_args all rely on it. A caller runs filter_listing_args first, passes its output to
 * filter_driver_names and gives the names to untrusted_args. untrusted_args puts every -c setting
 * before the subcommand and the switching-off flags right after it.
 */
#include "modules/git/untrusted.h"

#include <algorithm>
#include <array>

namespace orvem::git {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Global options whose value is the next argument.
bool takes_value(std::string_view a) {
  // Without this, the value would be taken for the subcommand: in "-C repo status" the subcommand
  // is at index 2, not 1.
  return is_one_of(a, {"-c", "-C", "--git-dir", "--work-tree", "--namespace", "--config-env", "--super-prefix"});
}

// A name git would read back as the same subsection from "-c filter.<name>.clean=": the first "="
// ends the key, and control characters have no place in a configuration key.
bool settable_name(std::string_view name) {
  // An empty name is refused too. For example, "lfs" passes, while "a=b" or a name holding a tab
  // does not.
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '=' || u < 0x20 || u == 0x7f;
  });
}

// Non-dash arguments from `from` up to "--"; symbolic-ref uses them to count its targets.
std::vector<std::string> positionals(const std::vector<std::string>& args, size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (!starts_with(args[i], "-")) out.push_back(args[i]);
  }
  return out;
}

// Any argument outside this set, a branch name included, makes the run a non-listing one: "branch
// -a" passes, "branch topic" does not.
bool only_listing_options(const std::vector<std::string>& args, size_t from) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (starts_with(a, "--format=") || starts_with(a, "--sort=")) continue;
    if (is_one_of(a, {"--no-column", "-r", "--remotes", "-a", "--all", "--list", "--no-color", "-v", "-vv"})) continue;
    return false;
  }
  return true;
}

// True only when a read flag appears and no write flag does, in any order. A bare "config
// user.name" has no read flag, so it is refused.
bool only_config_reads(const std::vector<std::string>& args, size_t from) {
  bool get = false;
  for (size_t i = from; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (is_one_of(a, {"--get", "--get-all", "--get-regexp", "--list", "-l"})) get = true;
    if (is_one_of(a, {"--add", "--replace-all", "--unset", "--unset-all", "--rename-section", "--remove-section",
                      "-e", "--edit"})) {
      return false;
    }
  }
  return get;
}

}  // namespace

// Built once on the first call and returned by reference; untrusted_args emits each entry as a
// "-c" pair in this order.
const std::vector<std::string>& untrusted_settings() {
  static const std::vector<std::string> settings = {
      // Programs git starts on its own while it reads.
      "core.fsmonitor=",  // empty is off for every version: a hook path before 2.36, a boolean since
      "core.hooksPath=/dev/null",
      "log.showSignature=false",
      "gpg.program=false",
      "gpg.openpgp.program=false",
      "gpg.x509.program=false",
      "gpg.ssh.program=false",
      "gpg.ssh.defaultKeyCommand=false",
      "diff.submodule=short",  // "diff" runs git inside the submodule, under the submodule's settings
      "submodule.recurse=false",
      "status.submoduleSummary=false",
      // Programs for people and for remotes: nothing here asks for either, and no transport may run.
      "core.pager=cat",
      "core.editor=:",
      "sequence.editor=:",
      "core.askPass=",
      "credential.helper=",  // empty clears the list of helpers
      "core.sshCommand=false",
      "protocol.allow=never",
      // A bare repository hidden in a work tree is not opened by walking into it.
      "safe.bareRepository=explicit",
      "gc.auto=0",
      "maintenance.auto=false",
  };
  return settings;
}

std::vector<std::string> filter_listing_args() {
  return {"config", "--name-only", "-z", "--get-regexp", "^filter\\."};
}

// The last dot ends the name, so "filter.lfs.clean" gives "lfs" and "filter.a.b.smudge" gives
// "a.b". Trailing line ends are stripped, keys outside "filter." are skipped, and a repeated name
// keeps its first position.
std::vector<std::string> filter_driver_names(std::string_view listing) {
  std::vector<std::string> names;
  while (!listing.empty()) {
    const auto nul = listing.find('\0');
    std::string_view key = listing.substr(0, nul);
    // A last key without its NUL is still read, since the whole remainder is consumed.
    listing.remove_prefix(nul == std::string_view::npos ? listing.size() : nul + 1);
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.remove_suffix(1);
    if (!starts_with(key, "filter.")) continue;
    key.remove_prefix(7);
    const auto dot = key.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;  // no subsection: no driver
    std::string name(key.substr(0, dot));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::optional<size_t> subcommand_index(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (takes_value(args[i])) {
      ++i;
      continue;
    }
    if (!starts_with(args[i], "-")) return i;
  }
  return std::nullopt;
}

std::optional<std::string> read_only_refusal(const std::vector<std::string>& args) {
  const auto at = subcommand_index(args);
  if (!at) {
    // Without a subcommand only a lone "--version" is allowed; anything else is refused as plain
    // "git".
    if (args == std::vector<std::string>{"--version"}) return std::nullopt;
    return std::string("git");
  }
  const std::string& sub = args[*at];
  const size_t rest = *at + 1;
  const std::string refused = "git " + sub;
  const bool prints_diff = is_one_of(sub, {"diff", "show", "log", "diff-tree"});
  if (prints_diff || is_one_of(sub, {"status", "rev-list", "rev-parse", "cat-file", "ls-files", "ls-tree",
                                     "for-each-ref", "merge-base", "show-ref"})) {
    // The one way these write: their output into a file.
    for (size_t i = rest; i < args.size() && args[i] != "--"; ++i) {
      if (starts_with(args[i], "--output")) return refused;
    }
    return std::nullopt;
  }
  if (sub == "stash" || sub == "worktree") {
    // Only "stash list" and "worktree list" read; a bare "stash" or any other action is refused.
    if (rest < args.size() && args[rest] == "list") return std::nullopt;
    return refused;
  }
  if (sub == "symbolic-ref") {
    for (size_t i = rest; i < args.size(); ++i) {
      if (args[i] == "-d" || args[i] == "--delete") return refused;
    }
    // One name only reads the reference, and a second would set it: "symbolic-ref HEAD" passes,
    // "symbolic-ref HEAD refs/heads/x" is refused.
    return positionals(args, rest).size() <= 1 ? std::nullopt : std::optional<std::string>(refused);
  }
  if (sub == "branch") return only_listing_options(args, rest) ? std::nullopt : std::optional<std::string>(refused);
  if (sub == "config") return only_config_reads(args, rest) ? std::nullopt : std::optional<std::string>(refused);
  // Every subcommand not named above is refused.
  return refused;
}

bool reads_work_tree(const std::vector<std::string>& args) {
  const auto at = subcommand_index(args);
  return at && is_one_of(args[*at], {"status", "diff"});
}

std::optional<std::vector<std::string>> untrusted_args(const std::vector<std::string>& args,
                                                       const std::vector<std::string>& filter_drivers) {
  // For example, {"-C", "r", "diff", "HEAD"} becomes "--no-pager", the -c pairs, the four settings
  // of each driver, then "-C", "r", "diff", "--no-textconv", "--no-ext-diff",
  // "--ignore-submodules=all", "HEAD".
  std::vector<std::string> out = {"--no-pager"};
  for (const auto& s : untrusted_settings()) {
    out.push_back("-c");
    out.push_back(s);
  }
  for (const auto& name : filter_drivers) {
    // One unusable name refuses the whole run: no argument list is returned.
    if (!settable_name(name)) return std::nullopt;
    for (const char* v : {".clean=", ".smudge=", ".process=", ".required=false"}) {
      out.push_back("-c");
      out.push_back("filter." + name + v);
    }
  }
  const auto at = subcommand_index(args);
  // With no subcommand, split is the end, so every argument is copied and no flag is added.
  const size_t split = at ? *at + 1 : args.size();
  out.insert(out.end(), args.begin(), args.begin() + static_cast<std::ptrdiff_t>(split));
  if (at) {
    const std::string& sub = args[*at];
    if (is_one_of(sub, {"diff", "show", "log", "diff-tree"})) {
      out.push_back("--no-textconv");
      out.push_back("--no-ext-diff");
    }
    if (is_one_of(sub, {"status", "diff"})) out.push_back("--ignore-submodules=all");
  }
  out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(split), args.end());
  return out;
}

std::vector<std::string> untrusted_environment(std::vector<std::string> env) {
  // Any inherited value is dropped, so only the empty one appended below remains.
  std::erase_if(env, [](const std::string& e) { return starts_with(e, "GIT_ALLOW_PROTOCOL="); });
  for (auto& e : env) {
    if (!starts_with(e, "PATH=")) continue;
    std::string_view rest = std::string_view(e).substr(5);
    std::string kept;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      // Only absolute entries survive, so "/usr/bin::.:bin:/bin" becomes "/usr/bin:/bin". An empty
      // entry, which a shell reads as the current directory, is dropped too.
      if (!dir.empty() && dir.front() == '/') {
        if (!kept.empty()) kept += ':';
        kept += dir;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    e = "PATH=" + kept;
  }
  // Set and empty: no transport at all, whatever protocol.<name>.allow the repository sets.
  env.emplace_back("GIT_ALLOW_PROTOCOL=");
  return env;
}

}  // namespace orvem::git
