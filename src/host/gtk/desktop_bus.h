// The user's session bus, for the desktop services the facilities use (notifications, the file
// manager). Never started on demand: without a running session bus these facilities report that
// the service is unavailable.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "core/json.h"

namespace orvem::host::gtk {

// The connection (owned here, kept for the process's life), or null with `error` set.
GDBusConnection* session_bus(std::string& error);

// Calls a method; `done` gets the reply's body or the error text, on the main thread.
void call_desktop_service(const char* service, const char* path, const char* interface, const char* method,
                          GVariant* args, const GVariantType* reply_type,
                          std::function<void(GVariant* reply, const std::string& error)> done);

}  // namespace orvem::host::gtk
