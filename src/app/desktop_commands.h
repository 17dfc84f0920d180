// Commands that reach the desktop through the window system for the interface: the clipboard and
// primary selection, and whether the window's close button asks the page first.
#pragma once

#include "host/app.h"
#include "host/request.h"

namespace orvem::app {

// {primary?} -> the text of the clipboard (or of the primary selection), null when it holds none.
void clipboard_read_text(host::App& app, host::Request& req);
// {text}: the primary selection becomes `text` (text selected in a terminal).
void clipboard_set_primary(host::App& app, host::Request& req);
// {on}: while on, the calling window's close button sends "orvem:close-requested" to its page.
void window_guard_close(host::App& app, host::Request& req);

}  // namespace orvem::app
