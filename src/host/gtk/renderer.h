#pragma once

#include <gtk/gtk.h>

#include <string>

namespace orvem::host::gtk {

// Picks WebKit's renderer for this machine before WebKit starts: where GL is software, the DMA-BUF
// renderer is turned off. Returns the choice, for the log.
std::string choose_renderer(GdkDisplay* display);

}  // namespace orvem::host::gtk
