// The application's folders on Linux: data under $XDG_DATA_HOME/<identifier>, logs under
// $XDG_STATE_HOME/<identifier>, autostart entries under $XDG_CONFIG_HOME/autostart.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "core/result.h"

namespace orvem::host {

inline constexpr const char* kIdentifier = "dev.orvem.desktop";

// HOME when set and not empty, else the password database's entry of the current user.
std::optional<std::string> home_dir();
// The home directory of the current user's entry in the password database.
std::optional<std::string> passwd_home_dir();
std::optional<std::string> data_home();    // $XDG_DATA_HOME or ~/.local/share
std::optional<std::string> state_home();   // $XDG_STATE_HOME or ~/.local/state
std::optional<std::string> config_home();  // $XDG_CONFIG_HOME or ~/.config
std::optional<std::string> cache_home();   // $XDG_CACHE_HOME or ~/.cache

// mkdir -p; the error text is the OS error of the failing component.
Status make_dirs(const std::string& path, mode_t mode);

}  // namespace orvem::host
