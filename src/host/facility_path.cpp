/*
 * Gives pages path arithmetic and the well-known folders, on POSIX path rules. normalize_path is
 * the common step: join, resolve, dirname, extname and basename pass their text through it, so
 * their results carry no ".", no empty segments and no ".." that could be folded. base_directory
 * maps a folder name to an XDG location, reading user-dirs.dirs for the user folders, and
 * resolve_directory joins an optional subpath onto it.
 */
#include <cstdlib>
#include <sstream>
#include <vector>

#include "core/file_read.h"
#include "core/paths.h"
#include "host/args.h"
#include "host/basic_facilities.h"
#include "host/facilities.h"
#include "host/paths.h"
#include "host/reply.h"

namespace orvem::host {

// Works on text only, without looking at the disk: "a/link/.." becomes "a" whatever the link
// points to.
std::string normalize_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The "<=" lets the segment after the last slash, or the whole text when there is none, be
  // taken; i then passes the size and the loop ends.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    // Empty parts come from repeated or trailing slashes, so "a//b/" and "a/./b" both give "a/b".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." cancels the previous real segment; above the root it is dropped ("/../a" gives "/a"),
      // while in a relative path it is kept ("a/../../b" gives "../b").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // A relative path that cancels out, such as "a/..", gives "."; an absolute one keeps "/" since
  // out starts with it.
  if (out.empty()) out = ".";
  return out;
}

namespace {
// A folder from $XDG_CONFIG_HOME/user-dirs.dirs ("XDG_DOWNLOAD_DIR="$HOME/Downloads""), else
// HOME/fallback.
std::optional<std::string> user_dir(std::string_view key, std::string_view fallback) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto cfg = config_home()) {
    const auto content = read_regular_file(*cfg + "/user-dirs.dirs", {.max_bytes = 1 << 20});
    std::istringstream in(content ? *content : std::string());
    std::string line;
    const std::string prefix = "XDG_" + std::string(key) + "_DIR=";
    while (std::getline(in, line)) {
      // Lines must match from their first character, so commented or indented lines are skipped;
      // the first matching line with an absolute value wins.
      if (line.rfind(prefix, 0) != 0) continue;
      std::string v = line.substr(prefix.size());
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      // Only a leading "$HOME" is expanded: "$HOME/Downloads" becomes the home folder plus
      // "/Downloads". Any other value that does not start with "/" is passed over for the next
      // line or the fallback.
      if (v.rfind("$HOME", 0) == 0) v = *home + v.substr(5);
      if (!v.empty() && v.front() == '/') return normalize_path(v);
    }
  }
  // Reached when the config folder is unknown, the file is absent or no line gave an absolute
  // path.
  return *home + "/" + std::string(fallback);
}

// Appends the identifier only when the base is known, so a missing base stays nullopt.
std::optional<std::string> with_id(std::optional<std::string> base, std::string_view id) {
  if (!base) return std::nullopt;
  return *base + "/" + std::string(id);
}
}  // namespace

// Fails only for an unknown name; a known name whose folder cannot be found gives an empty
// optional, which resolve_directory reports with its own message.
Result<std::optional<std::string>> base_directory(std::string_view name, std::string_view id) {
  using R = std::optional<std::string>;
  if (name == "home") return home_dir();
  // appData and appLocalData resolve to the same folder.
  if (name == "appData" || name == "appLocalData") return with_id(data_home(), id);
  if (name == "appConfig") return with_id(config_home(), id);
  if (name == "appCache") return with_id(cache_home(), id);
  if (name == "appLog") return with_id(state_home(), id);
  if (name == "data" || name == "localData") return data_home();
  if (name == "config") return config_home();
  if (name == "cache") return cache_home();
  if (name == "audio") return user_dir("MUSIC", "Music");
  if (name == "desktop") return user_dir("DESKTOP", "Desktop");
  if (name == "document") return user_dir("DOCUMENTS", "Documents");
  if (name == "download") return user_dir("DOWNLOAD", "Downloads");
  if (name == "picture") return user_dir("PICTURES", "Pictures");
  if (name == "public") return user_dir("PUBLICSHARE", "Public");
  if (name == "template") return user_dir("TEMPLATES", "Templates");
  if (name == "video") return user_dir("VIDEOS", "Videos");
  if (name == "font") return with_id(data_home(), "fonts");
  if (name == "executable") {
    const char* bin = std::getenv("XDG_BIN_HOME");
    // Only an absolute XDG_BIN_HOME is used; a relative or unset one falls back to ~/.local/bin.
    if (bin && bin[0] == '/') return R(bin);
    auto h = home_dir();
    return h ? R(*h + "/.local/bin") : R();
  }
  if (name == "runtime") {
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    return rt && rt[0] == '/' ? R(rt) : R();
  }
  if (name == "temp") {
    const char* t = std::getenv("TMPDIR");
    // temp always has an answer: /tmp when TMPDIR is unset or relative.
    return R(t && t[0] == '/' ? t : "/tmp");
  }
  if (name == "resource") {
    // The folder that holds the running executable.
    auto exe = paths::current_exe();
    return exe ? R(paths::parent(*exe)) : R();
  }
  return err("unknown base directory `" + std::string(name) + "`");
}

namespace {
// Empty parts are skipped and a slash is added only where the text so far does not end in one. A
// later absolute part does not restart the path, so ["a", "/b"] gives "a//b" and then "a/b",
// unlike resolve.
std::string join_all(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += p;
  }
  return normalize_path(out);
}
}  // namespace

void add_path_facility(FacilityRouter& router, std::string identifier) {
  router.add("path", "resolve_directory", [identifier](FacilityCall& c) {
    const Args a(c.req);
    auto dir = a.text("directory");
    if (!dir) return reply_error(c.req, dir.error());
    auto sub = a.opt_text("path");
    if (!sub) return reply_error(c.req, sub.error());
    auto base = base_directory(*dir, identifier);
    if (!base) return reply_error(c.req, base.error());
    if (!*base) return reply_error(c.req, "the folder `" + *dir + "` is not known on this system");
    // With no subpath the base is returned as found, without normalizing.
    if (*sub && !(*sub)->empty()) return reply_ok(c.req, join_all({**base, **sub}));
    reply_ok(c.req, **base);
  });
  router.add("path", "resolve", [](FacilityCall& c) {
    const Args a(c.req);
    auto parts = a.texts("paths");
    if (!parts) return reply_error(c.req, parts.error());
    std::string out;
    auto cwd = paths::current_dir();
    if (cwd) out = *cwd;
    for (const auto& p : *parts) {
      if (p.empty()) continue;
      // An absolute part restarts from itself and a relative one is appended: from /home/u, ["x",
      // "/etc", "y"] gives "/etc/y".
      out = p.front() == '/' ? p : out + "/" + p;
    }
    // With no current folder and nothing appended, "/" is used.
    reply_ok(c.req, normalize_path(out.empty() ? "/" : out));
  });
  router.add("path", "normalize", [](FacilityCall& c) {
    const Args a(c.req);
    auto p = a.text("path");
    if (!p) return reply_error(c.req, p.error());
    reply_ok(c.req, normalize_path(*p));
  });
  router.add("path", "join", [](FacilityCall& c) {
    const Args a(c.req);
    auto parts = a.texts("paths");
    if (!parts) return reply_error(c.req, parts.error());
    reply_ok(c.req, join_all(*parts));
  });
  router.add("path", "dirname", [](FacilityCall& c) {
    const Args a(c.req);
    auto p = a.text("path");
    if (!p) return reply_error(c.req, p.error());
    std::string n = normalize_path(*p);
    // "." also covers empty input, which normalize_path turns into ".".
    if (n == "/" || n == ".") return reply_error(c.req, "the path has no parent folder");
    const size_t slash = n.rfind('/');
    // A single relative segment such as "file.txt" has the parent ".".
    if (slash == std::string::npos) return reply_ok(c.req, ".");
    reply_ok(c.req, slash == 0 ? std::string("/") : n.substr(0, slash));
  });
  router.add("path", "extname", [](FacilityCall& c) {
    const Args a(c.req);
    auto p = a.text("path");
    if (!p) return reply_error(c.req, p.error());
    std::string n = normalize_path(*p);
    std::string base = n.substr(n.rfind('/') == std::string::npos ? 0 : n.rfind('/') + 1);
    const size_t dot = base.rfind('.');
    // A dot at position 0 does not count, so ".bashrc" has no extension, while "a.tar.gz" gives
    // "gz".
    if (dot == std::string::npos || dot == 0) return reply_error(c.req, "the path has no extension");
    reply_ok(c.req, base.substr(dot + 1));
  });
  router.add("path", "basename", [](FacilityCall& c) {
    const Args a(c.req);
    auto p = a.text("path");
    if (!p) return reply_error(c.req, p.error());
    auto ext = a.opt_text("ext");
    if (!ext) return reply_error(c.req, ext.error());
    std::string n = normalize_path(*p);
    // Only the root is refused; "." comes back as ".".
    if (n == "/") return reply_error(c.req, "the path has no file name");
    std::string base = n.substr(n.rfind('/') == std::string::npos ? 0 : n.rfind('/') + 1);
    // The suffix is removed only when the name is strictly longer than it, so "x/.txt" with ext
    // ".txt" stays ".txt".
    if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() &&
        base.compare(base.size() - (*ext)->size(), (*ext)->size(), **ext) == 0) {
      base.resize(base.size() - (*ext)->size());
    }
    reply_ok(c.req, base);
  });
  router.add("path", "is_absolute", [](FacilityCall& c) {
    const Args a(c.req);
    auto p = a.text("path");
    if (!p) return reply_error(c.req, p.error());
    // Checks the raw text, before any normalizing.
    reply_ok(c.req, !p->empty() && p->front() == '/');
  });
}

}  // namespace orvem::host
