/*
 * Connects once to the user's session bus and makes asynchronous method calls on it for the
 * desktop facilities. session_bus looks for a bus address or a user bus socket before asking GIO,
 * and keeps the first outcome. call_desktop_service uses it, reports a missing bus to `done` at
 * once, and otherwise hands `done` to the GDBus completion callback.
 */
#include "host/gtk/desktop_bus.h"

#include <sys/stat.h>

#include <cstdlib>

namespace orvem::host::gtk {

// The first call decides the outcome: every later call returns the same connection, or sets
// `error` to the same failure text.
GDBusConnection* session_bus(std::string& error) {
  static GDBusConnection* bus = nullptr;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st{};
    // A user bus counts only when $XDG_RUNTIME_DIR/bus exists and is a socket; a plain file of
    // that name does not count.
    const bool user_bus = runtime && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    // GIO would otherwise launch a bus daemon of its own that outlives the program.
    if ((!address || !*address) && !user_bus) {
      failure = "no session bus is running";
    } else {
      GError* e = nullptr;
      bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
      if (!bus) {
        failure = e ? e->message : "cannot connect to the session bus";
        if (e) g_error_free(e);
      }
    }
  }
  if (!bus) error = failure;
  return bus;
}

void call_desktop_service(const char* service, const char* path, const char* interface, const char* method,
                          GVariant* args, const GVariantType* reply_type,
                          std::function<void(GVariant* reply, const std::string& error)> done) {
  std::string error;
  GDBusConnection* bus = session_bus(error);
  if (!bus) {
    // The call is never made, so a floating `args` reference is sunk and dropped here instead of
    // being leaked.
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return done(nullptr, error);
  }
  using Done = std::function<void(GVariant*, const std::string&)>;
  // The reply is awaited for at most 10000 ms. The callback owns the heap-allocated `done`, calls
  // it exactly once and then deletes it.
  g_dbus_connection_call(
      bus, service, path, interface, method, args, reply_type, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* e = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
        if (!reply) {
          const std::string text = e ? e->message : "the call failed";
          if (e) g_error_free(e);
          return (*done)(nullptr, text);
        }
        (*done)(reply, "");
        // The reply is released once `done` returns, so `done` must take its own reference to keep
        // it.
        g_variant_unref(reply);
      },
      new Done(std::move(done)));
}

}  // namespace orvem::host::gtk
