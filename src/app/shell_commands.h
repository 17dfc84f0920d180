// Commands of the application shell itself: the working and launch directories and the settings
// window.
#pragma once

#include <optional>
#include <string>

#include "host/app.h"
#include "host/request.h"
#include "host/window_ops.h"

namespace orvem::app {

void workspace_current_dir(host::App& app, host::Request& req);
void get_launch_dir(host::App& app, host::Request& req);
void open_settings_window(host::App& app, host::Request& req);

// The settings window: created hidden over the main window, or brought back on top with the tab
// event. Error: the text of a failed window build.
Status open_settings(host::App& app, std::optional<std::string> tab);

// Centre `label` over the main window (physical pixels), else on its screen.
void center_over_main_window(host::WindowOps& ops, std::string_view label);

// The position that centres a window of size `w2 x h2` over a main window at `pos` of size `w x h`.
host::Point centered_position(host::Point pos, host::Size main, host::Size child);

host::WindowParams main_window_params();
host::WindowParams settings_window_params(const std::optional<std::string>& tab);

}  // namespace orvem::app
