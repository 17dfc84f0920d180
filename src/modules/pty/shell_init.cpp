/*
 * Prepares the start of a terminal session's shell. It picks the shell from the passwd entry,
 * $SHELL, /etc/shells and an optional override, builds the environment from the inherited one,
 * chooses a working directory, and writes the integration scripts that zsh, bash and fish load. It
 * then returns the program, arguments and environment to spawn. ShellHost carries the system facts
 * the choice and launch consult: passwd shell, environment, /etc/shells, startup directory and a
 * file check. Script installs share one mutex, and `start_integration_install` runs the default
 * shell's install early on a detached thread counted in PtyState.
 */
#include "modules/pty/shell_init.h"

#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/atomic_file.h"
#include "core/file_read.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/thread.h"
#include "core/unique_fd.h"
#include "host/paths.h"
#include "host/startup_dir.h"
#include "modules/pty/integration_scripts.h"
#include "modules/pty/mark_key.h"
#include "modules/pty/state.h"

// POSIX headers leave `environ` undeclared, so it is declared here.
extern char** environ;

namespace orvem::pty {

namespace {
constexpr std::string_view kInitTarget = "orvem_lib::modules::pty::shell_init";
constexpr std::string_view kUnixTarget = "orvem_lib::modules::pty::shell_init::unix";

// Uses stat, not lstat, so a symlink to a shell binary counts; a missing path or a directory is
// false.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read_text_file(const std::string& path) {
  auto content = read_regular_file(path);
  if (!content) return std::nullopt;
  return std::move(*content);
}
}  // namespace

std::optional<std::string> base_name(std::string_view path) { return paths::file_name(path); }

// Only the last path component counts: /usr/local/bin/zsh is Zsh, while zsh5 or a path with no
// file name is Other.
ShellKind classify_shell(std::string_view path) {
  const auto name = base_name(path);
  if (!name) return ShellKind::Other;
  if (*name == "zsh") return ShellKind::Zsh;
  if (*name == "bash") return ShellKind::Bash;
  if (*name == "fish") return ShellKind::Fish;
  return ShellKind::Other;
}

// ---- environment ----

EnvBlock EnvBlock::current() {
  std::vector<std::string> entries;
  // Copies the environment as it is at call time; later changes to the process environment do not
  // reach the block.
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return EnvBlock(std::move(entries));
}

std::optional<std::string> EnvBlock::get(std::string_view key) const {
  for (const auto& e : entries_) {
    // A match needs the key followed directly by '=', so for the key PATH the entry PATHEXT=x is
    // not taken; the first match wins, and its value may be empty.
    if (e.size() > key.size() && e[key.size()] == '=' && std::string_view(e).starts_with(key)) {
      return e.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

void EnvBlock::set(std::string_view key, std::string_view value) {
  std::string entry = std::string(key) + "=" + std::string(value);
  // Replaces only the first matching entry, in place, keeping the order; a new key goes at the
  // end.
  for (auto& e : entries_) {
    if (e.size() > key.size() && e[key.size()] == '=' && std::string_view(e).starts_with(key)) {
      e = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

void EnvBlock::unset(std::string_view key) {
  // Removes every entry for the key, duplicates included.
  std::erase_if(entries_, [&](const std::string& e) {
    return e.size() > key.size() && e[key.size()] == '=' && std::string_view(e).starts_with(key);
  });
}

ShellHost ShellHost::from_system() { return from_system(EnvBlock::current()); }

ShellHost ShellHost::from_system(EnvBlock env) {
  ShellHost h;
  // Holds the strings getpwuid_r points into; an entry too large for it makes the call fail, and
  // passwd_shell stays unset.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* res = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_shell) {
    std::string field = res->pw_shell;
    // A shell field that is not UTF-8 is dropped, so detection falls back to $SHELL.
    if (text::is_valid_utf8(field)) h.passwd_shell = std::move(field);
  }
  h.env = std::move(env);
  if (auto t = read_text_file("/etc/shells"); t && text::is_valid_utf8(*t)) h.etc_shells = std::move(*t);
  h.startup_dir = host::startup_dir();
  h.is_regular_file = regular_file;
  return h;
}

std::optional<std::string> ShellHost::home() const {
  // An empty HOME counts as unset and falls back to the passwd home directory.
  if (auto h = env.get("HOME"); h && !h->empty()) return h;
  return host::passwd_home_dir();
}

// ---- shells ----

ShellChoice detect_default_shell(const ShellHost& host) {
  std::string path;
  if (host.passwd_shell) {
    // An empty passwd shell means /bin/zsh here; once a passwd shell was read, $SHELL is not
    // consulted.
    path = host.passwd_shell->empty() ? "/bin/zsh" : *host.passwd_shell;
  } else if (auto s = host.env.get("SHELL"); s && !s->empty() && text::is_valid_utf8(*s)) {
    path = *s;
  } else {
    path = "/bin/zsh";
  }
  // A shell that is not there would leave the user with a terminal that cannot open.
  if (!host.is_regular_file(path)) {
    // The fallback is /bin/zsh when present, else /bin/sh, which is not checked.
    if (host.is_regular_file("/bin/zsh")) {
      path = "/bin/zsh";
    } else {
      path = "/bin/sh";
    }
  }
  return ShellChoice{classify_shell(path), path};
}

std::vector<ShellInfo> list_enumerated_shells(const ShellHost& host) {
  // The default shell is listed first, so it survives the duplicate check against the same path in
  // /etc/shells.
  std::vector<std::string> candidates{detect_default_shell(host).path};
  if (host.etc_shells) {
    std::string_view rest = *host.etc_shells;
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      // CRLF line ends are handled; blank lines and # comments are skipped.
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = text::trim(line);
      if (line.empty() || line.front() == '#') continue;
      candidates.emplace_back(line);
    }
  }
  std::vector<std::string> seen;
  std::vector<ShellInfo> out;
  for (auto& c : candidates) {
    bool dup = false;
    // Duplicates are found by path components before the existence check, so another spelling of a
    // missing shell is dropped too.
    for (const auto& s : seen) dup = dup || paths::same_components(s, c);
    if (dup) continue;
    seen.push_back(c);
    if (!host.is_regular_file(c)) continue;
    const auto name = base_name(c);
    // The name is the file name, or the whole path when it has none; the flag is true only for
    // zsh, bash and fish.
    out.push_back(ShellInfo{name.value_or(c), c, classify_shell(c) != ShellKind::Other});
  }
  return out;
}

ShellChoice choose_shell(const ShellHost& host, const std::optional<std::string>& override_text) {
  if (!override_text) return detect_default_shell(host);
  // An override of only whitespace means auto-detect.
  const std::string wanted(text::trim(*override_text));
  if (wanted.empty()) return detect_default_shell(host);

  const auto listed = list_enumerated_shells(host);
  bool accepted = false;
  for (const auto& s : listed) accepted = accepted || s.path == wanted;
  // An override not listed verbatim is still accepted when it canonicalizes to the same components
  // as a listed shell, for example a symlink to one.
  if (!accepted) {
    if (auto canon = paths::canonicalize(wanted)) {
      for (const auto& s : listed) {
        auto other = paths::canonicalize(s.path);
        if (other && paths::same_components(*canon, *other)) {
          accepted = true;
          break;
        }
      }
    }
  }
  if (!accepted) {
    log::warn(kInitTarget, "ignoring non-enumerated shell override '" + text::utf8_lossy(wanted) + "'");
    return detect_default_shell(host);
  }
  // The listed path was checked already; this checks the override as written, which may be a
  // different spelling.
  if (!host.is_regular_file(wanted)) {
    log::warn(kUnixTarget, "configured shell '" + text::utf8_lossy(wanted) + "' not found, using auto-detect");
    return detect_default_shell(host);
  }
  return ShellChoice{classify_shell(wanted), wanted};
}

// ---- integration files ----

namespace {
Status make_dir_all(const std::string& dir) {
  if (auto s = host::make_dirs(dir, 0777); !s) return err("create " + dir + ": " + s.error());
  return ok_status();
}
}  // namespace

Result<std::string> ensure_integration_dir(const ShellHost& host) {
  const auto home = host.home();
  if (!home) return err("could not resolve home dir");
  // Base for the zsh and bash files; fish's snippet goes under its own config directory instead.
  const std::string dir = *home + "/.cache/orvem/shell-integration";
  if (auto s = make_dir_all(dir); !s) return std::move(s).take_error();
  return dir;
}

Result<std::string> fish_snippet_dir(const ShellHost& host) {
  const auto home = host.home();
  if (!home) return err("could not resolve home dir");
  // fish looks under XDG_CONFIG_HOME when it is set; a snippet anywhere else would never load.
  if (auto xdg = host.env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return *xdg + "/fish/conf.d";
  }
  // Also reached when XDG_CONFIG_HOME is empty or relative.
  return *home + "/.config/fish/conf.d";
}

Status write_file_if_changed(const std::string& path, std::string_view content) {
  // Equal content is not rewritten, so a start that finds the files in place writes nothing.
  if (auto current = read_text_file(path); current && *current == content) return ok_status();
  // Shells read these files; they hold no secret.
  return write_file_atomic(path, content, {.new_file_mode = 0644});
}

namespace {
// Installs run one at a time: a start that comes while the early install is writing waits for it and
// then finds the files in place, rather than writing them a second time.
std::mutex g_install_mu;

Result<std::string> install_zsh(const ShellHost& host) {
  std::lock_guard g(g_install_mu);
  auto base = ensure_integration_dir(host);
  // On failure `base` already holds the error and is returned as it is.
  if (!base) return base;
  const std::string dir = *base + "/zsh";
  if (auto s = make_dir_all(dir); !s) return std::move(s).take_error();
  // zsh reads these startup files from ZDOTDIR, which prepare_shell_launch points at this
  // directory.
  const std::pair<const char*, std::string_view> files[] = {
      {".zshenv", kZshenv}, {".zprofile", kZprofile}, {".zshrc", kZshrc}, {".zlogin", kZlogin}};
  for (const auto& [name, text] : files) {
    if (auto s = write_file_if_changed(dir + "/" + name, text); !s) return std::move(s).take_error();
  }
  return dir;
}

Result<std::string> install_bash(const ShellHost& host) {
  std::lock_guard g(g_install_mu);
  auto base = ensure_integration_dir(host);
  if (!base) return base;
  const std::string dir = *base + "/bash";
  if (auto s = make_dir_all(dir); !s) return std::move(s).take_error();
  const std::string rc = dir + "/bashrc";
  if (auto s = write_file_if_changed(rc, kBashrc); !s) return std::move(s).take_error();
  // Returns the rc file itself, which bash gets after --rcfile.
  return rc;
}

Status install_fish(const ShellHost& host) {
  std::lock_guard g(g_install_mu);
  auto dir = fish_snippet_dir(host);
  if (!dir) return std::move(dir).take_error();
  if (auto s = make_dir_all(*dir); !s) return s;
  return write_file_if_changed(*dir + "/orvem.fish", kFish);
}

std::optional<std::string> valid_text(const EnvBlock& env, std::string_view key) {
  auto v = env.get(key);
  // A value that is not UTF-8 is treated as unset; an absent key stays nullopt.
  if (v && !text::is_valid_utf8(*v)) return std::nullopt;
  return v;
}
}  // namespace

std::string preferred_utf8_locale() {
  // en_US.UTF-8 is used when this system can load it, otherwise C.UTF-8, which is not checked.
  if (locale_t l = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0))) {
    ::freelocale(l);
    return "en_US.UTF-8";
  }
  return "C.UTF-8";
}

void repair_locale(EnvBlock& env, const EnvBlock& own, std::string_view utf8_locale) {
  // Checked in the order LC_ALL, LC_CTYPE, LANG, in the inherited environment; any one naming a
  // UTF-8 codeset leaves env unchanged. For example LANG=en_US.utf8 upper-cases to EN_US.UTF8 and
  // matches, while LC_ALL=C with the others unset leads to LANG being set.
  for (const char* key : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const auto v = valid_text(own, key);
    if (!v) continue;
    const std::string upper = [&] {
      std::string u = *v;
      for (auto& c : u) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      return u;
    }();
    if (upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos) return;
  }
  env.set("LANG", utf8_locale);
}

ShellLaunch prepare_shell_launch(const ShellHost& host, const LaunchRequest& req) {
  ShellLaunch l;
  l.shell = choose_shell(host, req.shell_override);
  l.env = host.env;
  // An inherited SHELL is kept even when a different shell is started.
  if (!l.env.get("SHELL")) {
    l.env.set("SHELL", host.passwd_shell && !host.passwd_shell->empty() ? *host.passwd_shell : "/bin/sh");
  }
  l.env.set("TERM", "xterm-256color");
  l.env.set("COLORTERM", "truecolor");
  l.env.set("ORVEM_TERMINAL", "1");
  if (req.blocks) l.env.set("ORVEM_BLOCKS", "1");
  // Only a key of this session: one inherited from elsewhere would be someone else's.
  l.env.unset(kMarkKeyEnv);
  // Only shells with integration scripts get the key, and only a non-empty one.
  if (!req.mark_key.empty() && l.shell.kind != ShellKind::Other) l.env.set(kMarkKeyEnv, req.mark_key);
  repair_locale(l.env, host.env, preferred_utf8_locale());

  std::vector<std::string> dirs;
  // The first of the requested cwd, the startup directory and home that is a directory wins; with
  // none, cwd stays unset.
  if (req.cwd) dirs.push_back(*req.cwd);
  if (host.startup_dir) dirs.push_back(*host.startup_dir);
  if (auto home = host.home()) dirs.push_back(*home);
  for (const auto& d : dirs) {
    if (paths::is_dir(d)) {
      l.cwd = d;
      break;
    }
  }
  if (l.cwd) {
    log::info(kInitTarget, "pty cwd: " + text::utf8_lossy(*l.cwd));
  } else {
    log::warn(kInitTarget, "pty cwd: no usable directory, inheriting from process");
  }

  switch (l.shell.kind) {
    case ShellKind::Zsh: {
      auto dir = install_zsh(host);
      if (dir) {
        const auto user = valid_text(host.env, "ZDOTDIR");
        // The user's own ZDOTDIR, an empty one included, is passed on to the scripts unless it
        // already names this directory.
        if (user && (user->empty() || !paths::same_components(*user, *dir))) l.env.set("ORVEM_USER_ZDOTDIR", *user);
        l.env.set("ZDOTDIR", *dir);
      } else {
        log::warn(kUnixTarget, "zsh shell integration disabled: " + dir.error());
      }
      // -l makes zsh a login shell, so .zprofile and .zlogin are read as well.
      l.args = {"-l"};
      break;
    }
    case ShellKind::Bash: {
      auto rc = install_bash(host);
      if (rc) {
        // --rcfile replaces ~/.bashrc for this interactive shell; when the install failed, bash
        // starts with -i alone.
        l.args = {"--rcfile", *rc, "-i"};
      } else {
        log::warn(kUnixTarget, "bash shell integration disabled: " + rc.error());
        l.args = {"-i"};
      }
      break;
    }
    case ShellKind::Fish: {
      if (auto s = install_fish(host); !s) log::warn(kUnixTarget, "fish shell integration disabled: " + s.error());
      // Stops fish 4 from writing prompt marks of its own. Features the user set here stay on.
      const auto features = host.env.get("fish_features");
      // fish_features=qmark-noglob becomes qmark-noglob,no-mark-prompt; a value already holding
      // no-mark-prompt is kept as it is; unset or empty gives no-mark-prompt.
      l.env.set("fish_features", features && !features->empty() && features->find("no-mark-prompt") == std::string::npos
                                     ? *features + ",no-mark-prompt"
                                 : features && !features->empty() ? *features
                                                                  : "no-mark-prompt");
      // The -C command calls the prompt installer only when the snippet defined it, so a failed
      // install leaves fish starting normally.
      l.args = {"-i", "-C", "functions -q __orvem_install_prompt; and __orvem_install_prompt"};
      break;
    }
    case ShellKind::Other:
      log::info(kUnixTarget,
                "unsupported shell '" + text::utf8_lossy(l.shell.path) + "', spawning without integration");
      break;
  }
  return l;
}

Status install_default_shell_integration(const ShellHost& host) {
  // Installs for the detected default shell only; an override chosen at session start gets its
  // scripts in prepare_shell_launch.
  switch (detect_default_shell(host).kind) {
    case ShellKind::Zsh:
      if (auto dir = install_zsh(host); !dir) return std::move(dir).take_error();
      return ok_status();
    case ShellKind::Bash:
      if (auto rc = install_bash(host); !rc) return std::move(rc).take_error();
      return ok_status();
    case ShellKind::Fish:
      return install_fish(host);
    case ShellKind::Other:
      return ok_status();
  }
  return ok_status();
}

void start_integration_install(std::shared_ptr<PtyState> state) {
  // The environment is taken here: the main thread sets variables of its own later in the start.
  EnvBlock env = EnvBlock::current();
  // Counted before the thread exists and released as its last step, so a wait on the count cannot
  // miss it.
  state->detached.begin();
  spawn_detached("orvem-shell-setup", [state, env = std::move(env)]() mutable {
    if (auto s = install_default_shell_integration(ShellHost::from_system(std::move(env))); !s) {
      log::warn(kUnixTarget, "shell integration not installed ahead: " + s.error());
    }
    state->detached.end();
  });
}

}  // namespace orvem::pty
