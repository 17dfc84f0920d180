// The facilities that need no window system: application information, operating-system
// information, paths, events, logging and start at login. Each adds its commands to the router;
// the argument shapes are documented in the README's "Page API".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/result.h"

namespace orvem::host {

class FacilityRouter;

struct AppInfo {
  std::string name;        // "orvem"
  std::string version;     // "0.9.0"
  std::string identifier;  // "dev.orvem.desktop"
};

// app: name, version, identifier, shell_version, bundle_type, supports_multiple_windows.
void add_app_facility(FacilityRouter& router, AppInfo info);

// os: arch, exe_extension, family, locale, os_type, platform, version, hostname.
void add_os_facility(FacilityRouter& router);
// BCP-47 form of the user's locale ("en-US"), from LC_ALL, LC_MESSAGES or LANG; none for C/POSIX.
std::optional<std::string> user_locale();

// path: resolve_directory, resolve, normalize, join, dirname, extname, basename, is_absolute.
void add_path_facility(FacilityRouter& router, std::string identifier);
// The folder of a base directory by its name ("appData", "home", "download", ...); none when it is
// unknown here. An unknown name is an error.
Result<std::optional<std::string>> base_directory(std::string_view name, std::string_view identifier);
// Lexical normalisation: "." dropped, ".." taking out the component before it, repeated "/" joined.
std::string normalize_path(std::string_view path);

// event: emit, emit_to, listen, unlisten.
void add_event_facility(FacilityRouter& router);
// Event names are made of letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

// log: log {level, message, target?}.
void add_log_facility(FacilityRouter& router);
// The logging facility's sinks: standard output, and "orvem.log" under the state folder of the
// application (begun anew once it has reached 40,000 bytes). Minimum level info.
Status install_log_sinks(std::string_view identifier);
inline constexpr size_t kLogFileLimit = 40000;

// autostart: enable, disable, is_enabled: $XDG_CONFIG_HOME/autostart/orvem.desktop starting the
// program file without arguments, with the installed launcher's icon.
inline constexpr std::string_view kLauncherIcon = "dev.orvem.desktop";
void add_autostart_facility(FacilityRouter& router, std::string app_name);
std::optional<std::string> autostart_entry_path();
// The desktop entry that starts `exe`; an error for a path that an entry cannot hold.
Result<std::string> autostart_entry(std::string_view exe, std::string_view app_name);

}  // namespace orvem::host
