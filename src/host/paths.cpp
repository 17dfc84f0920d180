/*
 * Finds the user's home and XDG base folders and creates directory chains. home_dir prefers HOME
 * and falls back to the password database. Each XDG getter takes its variable only when it is
 * absolute, else joins a fixed suffix onto home_dir, so it is empty only when no home can be
 * found.
 */
#include "host/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/os_error.h"

namespace orvem::host {

std::optional<std::string> home_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return std::string(h);
  return passwd_home_dir();
}

std::optional<std::string> passwd_home_dir() {
  // getpwuid_r puts the entry's strings in this fixed buffer; a nonzero return or null result
  // gives none.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* res = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir && *res->pw_dir) {
    return std::string(res->pw_dir);
  }
  return std::nullopt;
}

namespace {
std::optional<std::string> xdg(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // Relative XDG values are invalid and must be ignored.
  if (v && v[0] == '/') return std::string(v);
  auto h = home_dir();
  if (!h) return std::nullopt;
  // HOME=/home/u with fallback ".local/share" gives "/home/u/.local/share".
  return *h + "/" + fallback;
}
}  // namespace

std::optional<std::string> data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<std::string> state_home() { return xdg("XDG_STATE_HOME", ".local/state"); }
std::optional<std::string> config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<std::string> cache_home() { return xdg("XDG_CACHE_HOME", ".cache"); }

Status make_dirs(const std::string& path, mode_t mode) {
  if (path.empty()) return err("empty path");
  // Starting at 1 skips a leading slash: "/a/b" creates "/a", then "/a/b" once find returns npos.
  size_t pos = 1;
  for (;;) {
    pos = path.find('/', pos);
    const std::string part = path.substr(0, pos);
    // EEXIST is accepted for every component, even one that is a file, so the stat below checks
    // that the final path is a directory.
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return err(last_os_error());
    if (pos == std::string::npos) break;
    ++pos;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return err(last_os_error());
  if (!S_ISDIR(st.st_mode)) return err(os_error_text(ENOTDIR));
  return ok_status();
}

}  // namespace orvem::host
