#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "host/basic_facilities.h"
#include "host/facilities.h"
#include "host/paths.h"
#include "host/reply.h"

namespace orvem::host {

std::optional<std::string> autostart_entry_path() {
  auto base = config_home();
  if (!base) return std::nullopt;
  return *base + "/autostart/orvem.desktop";
}

Result<std::string> autostart_entry(std::string_view exe, std::string_view app_name) {
  // Exec takes one quoted argument: inside the quotes ", `, $ and \ are escaped with "\", "%" is
  // doubled for field codes, and the value itself doubles every "\" again.
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '\n' || c == '\r' || c == '\0') return err("the program's path cannot be written in a desktop entry");
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  std::string name(app_name);
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  // The icon is the installed launcher's (share/icons/hicolor/*/apps/), by its name.
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name + "\nExec=" + quoted +
         "\nIcon=" + std::string(kLauncherIcon) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

namespace {
Status enable(const std::string& app_name) {
  auto path = autostart_entry_path();
  if (!path) return err("unknown configuration folder: no home directory");
  // The program's own file, where installing put it and where an update replaces it in place; never
  // the name the kernel gives it once an update has replaced it while it runs.
  auto exe = paths::program_file();
  if (!exe) return std::move(exe).take_error();
  auto entry = autostart_entry(*exe, app_name);
  if (!entry) return std::move(entry).take_error();
  if (auto made = make_dirs(paths::parent(*path), 0700); !made) return made;
  return write_file_atomic(*path, *entry, AtomicWriteOptions{.new_file_mode = 0644});
}

Status disable() {
  auto path = autostart_entry_path();
  if (!path) return err("unknown configuration folder: no home directory");
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return err(last_os_error());
  return ok_status();
}
}  // namespace

void add_autostart_facility(FacilityRouter& router, std::string app_name) {
  router.add("autostart", "enable", [app_name](FacilityCall& c) { reply_status(c.req, enable(app_name)); });
  router.add("autostart", "disable", [](FacilityCall& c) { reply_status(c.req, disable()); });
  router.add("autostart", "is_enabled", [](FacilityCall& c) {
    auto path = autostart_entry_path();
    struct stat st{};
    reply_ok(c.req, path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode));
  });
}

}  // namespace orvem::host
