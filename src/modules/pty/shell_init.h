// How a terminal's shell is chosen and prepared: the user's default shell, the shells the system
// lists, the override the page may ask for, the environment (terminal type, the integration flags,
// a UTF-8 locale), the working directory, and the integration files installed before the start.
// Everything here is computed from explicit inputs, so tests can give their own environment and HOME.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace orvem::pty {

struct PtyState;

enum class ShellKind { Zsh, Bash, Fish, Other };

struct ShellInfo {
  std::string name;
  std::string path;
  bool integrated = false;
  bool operator==(const ShellInfo&) const = default;
};

struct ShellChoice {
  ShellKind kind = ShellKind::Other;
  std::string path;
  bool operator==(const ShellChoice&) const = default;
};

// The last plain component of a path: trailing "/" and "." components are passed over; none for an
// empty path, "/", "." or a path that ends in "..".
std::optional<std::string> base_name(std::string_view path);

// By base name, exactly and case-sensitively: "zsh", "bash", "fish"; anything else is Other.
ShellKind classify_shell(std::string_view path);

// A process environment as "KEY=VALUE" entries, in order; setting a key replaces its entry.
class EnvBlock {
 public:
  EnvBlock() = default;
  explicit EnvBlock(std::vector<std::string> entries) : entries_(std::move(entries)) {}
  static EnvBlock current();  // this process's own environment

  std::optional<std::string> get(std::string_view key) const;
  void set(std::string_view key, std::string_view value);
  void unset(std::string_view key);
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// What the start needs to know about the machine; `from_system` reads the real one.
struct ShellHost {
  // The shell field of the user's password-database entry; none when there is no entry or the field
  // is not valid UTF-8.
  std::optional<std::string> passwd_shell;
  EnvBlock env;
  // "/etc/shells" as text, none when it cannot be read as UTF-8.
  std::optional<std::string> etc_shells;
  // STARTUP_DIR, when it was set.
  std::optional<std::string> startup_dir;
  // Follows links.
  std::function<bool(const std::string&)> is_regular_file;

  static ShellHost from_system();
  // With `env` for the environment (taken earlier, or on another thread).
  static ShellHost from_system(EnvBlock env);
  // HOME when set and not empty, else the password database's home.
  std::optional<std::string> home() const;
};

// The user's shell: the password-database field (empty: "/bin/zsh"), or SHELL when there is no entry,
// or "/bin/zsh". A choice that names no program falls back to "/bin/zsh", then "/bin/sh", so that a
// terminal always has a shell to run.
ShellChoice detect_default_shell(const ShellHost& host);

// The default shell, then each line of /etc/shells, without duplicates and without paths that are
// not regular files.
std::vector<ShellInfo> list_enumerated_shells(const ShellHost& host);

// The shell for a start: the override when it is one of the listed shells (by its own text or by
// its canonical path) and exists, the default shell otherwise (with a warning for a refused override).
ShellChoice choose_shell(const ShellHost& host, const std::optional<std::string>& override_text);

// Integration files: HOME/.cache/orvem/shell-integration, with "zsh" and "bash" inside it.
Result<std::string> ensure_integration_dir(const ShellHost& host);
// The folder fish reads snippets from: $XDG_CONFIG_HOME/fish/conf.d, else HOME/.config/fish/conf.d.
Result<std::string> fish_snippet_dir(const ShellHost& host);

// Writes `content` to `path` unless the file already holds exactly that. The new content goes to a
// temporary file of its own in the same folder and is renamed into place, so concurrent starts never
// see (or leave) a half-written file.
Status write_file_if_changed(const std::string& path, std::string_view content);

// The integration files of the user's default shell, written ahead of the first terminal so that its
// start only finds them in place. A start with another shell installs its own files as it begins.
Status install_default_shell_integration(const ShellHost& host);
// The same on a thread of its own, counted in `state`'s detached threads: called once as the program
// starts.
void start_integration_install(std::shared_ptr<PtyState> state);

// The program, its arguments, environment and working directory of a terminal's shell.
struct ShellLaunch {
  ShellChoice shell;
  std::vector<std::string> args;
  EnvBlock env;
  std::optional<std::string> cwd;
};

struct LaunchRequest {
  std::optional<std::string> cwd;             // from pty_open, already authorised
  std::optional<std::string> shell_override;  // the `shell` argument
  bool blocks = false;
  // The session's mark key (mark_key.h), handed to the integration scripts; none: no key is passed.
  std::string mark_key;
};

// Steps of a start before the spawn: shell, environment, locale, working directory, integration files.
// Integration failures are logged and the shell starts without integration.
ShellLaunch prepare_shell_launch(const ShellHost& host, const LaunchRequest& req);

// The locale rule alone: LANG is set to a UTF-8 locale unless LC_ALL, LC_CTYPE or LANG (in that order,
// the first valid one) already names UTF-8. `utf8_locale` is the name to set.
void repair_locale(EnvBlock& env, const EnvBlock& own, std::string_view utf8_locale);

// "en_US.UTF-8" when this system has it, else "C.UTF-8" (always present on glibc systems).
std::string preferred_utf8_locale();

}  // namespace orvem::pty
