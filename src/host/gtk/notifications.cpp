// Notifications through the desktop's notification service (org.freedesktop.Notifications).
#include "core/log.h"
#include "host/args.h"
#include "host/gtk/desktop_bus.h"
#include "host/gtk/shell.h"
#include "host/reply.h"

namespace orvem::host::gtk {

// Registers the calls of the notification facility on the shell's router; only notify reaches the
// desktop, while the permission calls answer at once.
void add_notification_facility(Shell& shell) {
  Shell* s = &shell;
  shell.router().add("notification", "notify", [s](FacilityCall& c) {
    const Args a(c.req);
    auto title = a.text("title");
    // The arguments are checked in turn; the first that fails answers the request with its error,
    // and nothing is sent to the desktop.
    if (!title) return reply_error(c.req, title.error());
    auto body = a.opt_text("body");
    if (!body) return reply_error(c.req, body.error());
    auto icon = a.opt_text("icon");
    if (!icon) return reply_error(c.req, icon.error());
    // The actions array stays empty, so the notification offers no buttons.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("orvem"));
    const std::string app_name = "Orvem";
    // The argument order follows Notify: app name, replaces-id 0 for a new notification, icon,
    // summary, body, actions, hints, and expiry -1, which leaves the timeout to the server.
    GVariant* args = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, icon->value_or("").c_str(), title->c_str(),
                                   body->value_or("").c_str(), &actions, &hints, -1);
    // The request moves into shared ownership because its answer is sent later from the callback,
    // after this handler has returned.
    auto owned = std::make_shared<Request>(std::move(c.req));
    (void)s;
    call_desktop_service("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"),
                         [owned](GVariant* reply, const std::string& error) {
                           if (!reply) return reply_error(*owned, "the notification could not be shown: " + error);
                           reply_ok(*owned);
                         });
  });
  // The desktop asks nobody's permission to show a notification.
  shell.router().add("notification", "is_permission_granted", [](FacilityCall& c) { reply_ok(c.req, true); });
  shell.router().add("notification", "request_permission", [](FacilityCall& c) { reply_ok(c.req, "granted"); });
  shell.router().add("notification", "permission_state", [](FacilityCall& c) { reply_ok(c.req, "granted"); });
}

}  // namespace orvem::host::gtk
