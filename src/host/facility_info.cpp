/*
 * Answers the page's app and os queries. App values come from one shared AppInfo captured by each
 * handler; os values are read afresh on each call from uname, the environment, /etc/os-release and
 * gethostname. A lookup that fails falls back to "unknown" or JSON null rather than an error
 * reply.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "core/file_read.h"
#include "host/basic_facilities.h"
#include "host/facilities.h"
#include "host/reply.h"

namespace orvem::host {

void add_app_facility(FacilityRouter& router, AppInfo info) {
  // One heap copy shared by all the handlers, so it lives as long as they do, independent of the
  // caller's AppInfo.
  auto shared = std::make_shared<AppInfo>(std::move(info));
  router.add("app", "name", [shared](FacilityCall& c) { reply_ok(c.req, shared->name); });
  router.add("app", "version", [shared](FacilityCall& c) { reply_ok(c.req, shared->version); });
  router.add("app", "identifier", [shared](FacilityCall& c) { reply_ok(c.req, shared->identifier); });
  // The shell is part of the program, so it has the program's version.
  router.add("app", "shell_version", [shared](FacilityCall& c) { reply_ok(c.req, shared->version); });
  // Not installed from a package format the program knows of.
  router.add("app", "bundle_type", [](FacilityCall& c) { reply_ok(c.req, nullptr); });
  router.add("app", "supports_multiple_windows", [](FacilityCall& c) { reply_ok(c.req, true); });
}

std::optional<std::string> user_locale() {
  // Checked in this order, and the first set, non-empty variable decides: if it is C or POSIX the
  // answer is no locale, without trying the next variable.
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* var : vars) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s(v);
    // "en_US.UTF-8@euro" -> "en-US"
    s = s.substr(0, s.find_first_of(".@"));
    // "C.UTF-8" is cut to "C" and so also counts as no locale.
    if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
    for (char& c : s) {
      if (c == '_') c = '-';
    }
    return s;
  }
  return std::nullopt;
}

namespace {
std::string os_version() {
  // A missing or unreadable file gives empty text, the loop finds nothing and the uname fallback
  // runs; at most 64 KiB is read.
  const auto content = read_regular_file("/etc/os-release", {.max_bytes = 1 << 16});
  std::istringstream in(content ? *content : std::string());
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) == 0) {
      std::string v = line.substr(11);
      // Strips one pair of matching quotes: VERSION_ID="12" gives 12, while a value with unmatched
      // quotes is kept as written.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
      if (!v.empty()) return v;
    }
  }
  utsname u{};
  // The kernel release is used when os-release has no non-empty VERSION_ID.
  if (::uname(&u) == 0) return u.release;
  return "unknown";
}
}  // namespace

void add_os_facility(FacilityRouter& router) {
  router.add("os", "arch", [](FacilityCall& c) {
    utsname u{};
    std::string arch = ::uname(&u) == 0 ? u.machine : "unknown";
    // Maps the arm64 spelling so both spellings report "aarch64".
    if (arch == "arm64") arch = "aarch64";
    reply_ok(c.req, arch);
  });
  router.add("os", "exe_extension", [](FacilityCall& c) { reply_ok(c.req, ""); });
  router.add("os", "family", [](FacilityCall& c) { reply_ok(c.req, "unix"); });
  router.add("os", "os_type", [](FacilityCall& c) { reply_ok(c.req, "linux"); });
  router.add("os", "platform", [](FacilityCall& c) { reply_ok(c.req, "linux"); });
  router.add("os", "version", [](FacilityCall& c) { reply_ok(c.req, os_version()); });
  router.add("os", "locale", [](FacilityCall& c) {
    auto l = user_locale();
    reply_ok(c.req, l ? Json(*l) : Json(nullptr));
  });
  router.add("os", "hostname", [](FacilityCall& c) {
    char buf[256] = {};
    // Passing one byte less than the buffer keeps the zeroed last byte as a terminator even if a
    // long name is cut; a failure replies null, not an error.
    if (::gethostname(buf, sizeof buf - 1) != 0) return reply_ok(c.req, nullptr);
    reply_ok(c.req, std::string(buf));
  });
}

}  // namespace orvem::host
