// What loading a window's page again would end, for the question the program asks before it does so
// by itself (after the page's web process ended). The main page ends the terminals of the page before
// it when it starts, so a terminal whose shell runs a program would lose it; the settings page holds
// nothing that a reload loses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/app.h"

namespace orvem::app {

// The words of the question (what would end and what the choice does), empty when nothing would.
std::string reload_cost(host::App& app, std::string_view window);

// The same for `busy` terminals whose shell runs a program.
std::string reload_cost_text(size_t busy);

}  // namespace orvem::app
