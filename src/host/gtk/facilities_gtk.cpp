// The facilities that need the window system or the desktop session: window, webview,
// window-state, process, opener, notification, updater; and the order start-up installs the nine in.
#include <gio/gio.h>

#include "app/updater.h"
#include "core/log.h"
#include "host/args.h"
#include "host/basic_facilities.h"
#include "host/gtk/desktop_bus.h"
#include "host/gtk/shell.h"
#include "host/reply.h"

namespace orvem::host::gtk {

namespace {
constexpr std::string_view kTarget = "orvem_lib::host::facility";

// The window a command acts on: `label` when given, else the caller's.
ShellWindow* target(Shell& shell, FacilityCall& c) {
  // On a malformed label or an unknown window this replies with the error itself. A null return
  // therefore means the request is already answered, and the caller must only return.
  const Args a(c.req);
  auto label = a.opt_text("label");
  if (!label) {
    reply_error(c.req, label.error());
    return nullptr;
  }
  // With no label the command acts on the calling window: a call from "main" without a label
  // targets "main".
  const std::string name = *label ? **label : c.window_label;
  ShellWindow* w = shell.window(name);
  if (!w) reply_error(c.req, "window not found: " + name);
  return w;
}

using WindowBody = std::function<void(Shell&, ShellWindow&, FacilityCall&)>;

// Each body runs only when the target window was found, so a body can assume a live window and a
// request that has not been answered yet.
void add_window_command(Shell& shell, std::string_view command, WindowBody body) {
  Shell* s = &shell;
  shell.router().add("window", command, [s, body = std::move(body)](FacilityCall& c) {
    if (ShellWindow* w = target(*s, c)) body(*s, *w, c);
  });
}

Json point_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }
Json size_json(int w, int h) { return Json{{"width", w}, {"height", h}}; }

// A null monitor gives JSON null. GDK reports geometry in logical pixels; each value is multiplied
// by the integer scale to give device pixels, so a 1920x1080 monitor at scale 2 reports 3840x2160.
Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle geo{}, work{};
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  const int s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"size", size_json(geo.width * s, geo.height * s)},
              {"position", point_json(geo.x * s, geo.y * s)},
              {"scaleFactor", s},
              {"workArea", Json{{"position", point_json(work.x * s, work.y * s)}, {"size", size_json(work.width * s, work.height * s)}}}};
}

// A window that is not realized has no GdkWindow and yields an empty state, so is_minimized then
// reports false.
GdkWindowState gdk_state(ShellWindow& w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window()));
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

void add_window_facility(Shell& shell) {
  // gtk_window_close asks the window to close the way the user's close button does. "destroy" goes
  // through the shell instead.
  add_window_command(shell, "close", [](Shell&, ShellWindow& w, FacilityCall& c) {
    gtk_window_close(w.window());
    reply_ok(c.req);
  });
  add_window_command(shell, "destroy", [](Shell& s, ShellWindow& w, FacilityCall& c) {
    reply_status(c.req, s.destroy(w.label()));
  });
  add_window_command(shell, "minimize", [](Shell&, ShellWindow& w, FacilityCall& c) {
    gtk_window_iconify(w.window());
    reply_ok(c.req);
  });
  add_window_command(shell, "set_focus", [](Shell& s, ShellWindow& w, FacilityCall& c) {
    reply_status(c.req, s.set_focus(w.label()));
  });
  add_window_command(shell, "show", [](Shell& s, ShellWindow& w, FacilityCall& c) {
    reply_status(c.req, s.show(w.label()));
  });
  add_window_command(shell, "set_title", [](Shell&, ShellWindow& w, FacilityCall& c) {
    const Args a(c.req);
    auto title = a.text("title");
    if (!title) return reply_error(c.req, title.error());
    gtk_window_set_title(w.window(), title->c_str());
    reply_ok(c.req);
  });
  add_window_command(shell, "start_dragging", [](Shell&, ShellWindow& w, FacilityCall& c) {
    if (!w.begin_drag()) return reply_error(c.req, "no pointer press to start a drag from");
    reply_ok(c.req);
  });
  // Both command names toggle the window the same way.
  for (std::string_view cmd : {"toggle_maximize", "internal_toggle_maximize"}) {
    add_window_command(shell, cmd, [](Shell&, ShellWindow& w, FacilityCall& c) {
      w.toggle_maximize();
      reply_ok(c.req);
    });
  }
  // Maximized and fullscreen are read from the shell window's geometry record, not from the GDK
  // window state.
  add_window_command(shell, "is_maximized", [](Shell&, ShellWindow& w, FacilityCall& c) {
    reply_ok(c.req, w.geometry().maximized);
  });
  add_window_command(shell, "is_fullscreen", [](Shell&, ShellWindow& w, FacilityCall& c) {
    reply_ok(c.req, w.geometry().fullscreen);
  });
  add_window_command(shell, "is_minimized", [](Shell&, ShellWindow& w, FacilityCall& c) {
    reply_ok(c.req, (gdk_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  });
  add_window_command(shell, "is_focused", [](Shell&, ShellWindow& w, FacilityCall& c) { reply_ok(c.req, w.focused()); });
  add_window_command(shell, "is_visible", [](Shell&, ShellWindow& w, FacilityCall& c) {
    reply_ok(c.req, static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window()))));
  });
  add_window_command(shell, "is_decorated", [](Shell&, ShellWindow& w, FacilityCall& c) {
    reply_ok(c.req, static_cast<bool>(gtk_window_get_decorated(w.window())));
  });
  // Both answers come from whether the window is resizable.
  for (std::string_view cmd : {"is_resizable", "is_maximizable"}) {
    add_window_command(shell, cmd, [](Shell&, ShellWindow& w, FacilityCall& c) { reply_ok(c.req, w.resizable()); });
  }
  // These two answer true for every window.
  for (std::string_view cmd : {"is_minimizable", "is_closable"}) {
    add_window_command(shell, cmd, [](Shell&, ShellWindow&, FacilityCall& c) { reply_ok(c.req, true); });
  }
  add_window_command(shell, "is_enabled", [](Shell&, ShellWindow& w, FacilityCall& c) {
    reply_ok(c.req, static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(w.window()))));
  });
  add_window_command(shell, "is_always_on_top", [](Shell&, ShellWindow& w, FacilityCall& c) {
    reply_ok(c.req, w.always_on_top());
  });
  add_window_command(shell, "title", [](Shell&, ShellWindow& w, FacilityCall& c) {
    const char* t = gtk_window_get_title(w.window());
    reply_ok(c.req, std::string(t ? t : ""));
  });
  // Both names answer with the outer position, and the sizes below likewise both answer with the
  // outer size.
  for (std::string_view cmd : {"outer_position", "inner_position"}) {
    add_window_command(shell, cmd, [](Shell&, ShellWindow& w, FacilityCall& c) {
      auto p = w.outer_position();
      reply_ok(c.req, point_json(p->x, p->y));
    });
  }
  for (std::string_view cmd : {"outer_size", "inner_size"}) {
    add_window_command(shell, cmd, [](Shell&, ShellWindow& w, FacilityCall& c) {
      auto s = w.outer_size();
      reply_ok(c.req, size_json(s->width, s->height));
    });
  }
  add_window_command(shell, "scale_factor", [](Shell&, ShellWindow& w, FacilityCall& c) { reply_ok(c.req, w.scale()); });
  // The theme is dark when the settings prefer a dark theme or when the theme name ends in
  // "-dark": "Adwaita-dark" gives dark, while plain "Adwaita" without the preference gives light.
  add_window_command(shell, "theme", [](Shell&, ShellWindow&, FacilityCall& c) {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    const bool dark = prefer_dark || (theme && g_str_has_suffix(theme, "-dark"));
    g_free(theme);
    reply_ok(c.req, dark ? "dark" : "light");
  });
  // A realized window answers with the monitor it is on; otherwise the primary monitor is used,
  // which may be null and then gives JSON null.
  add_window_command(shell, "current_monitor", [](Shell&, ShellWindow& w, FacilityCall& c) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window()));
    GdkDisplay* d = gdk_display_get_default();
    reply_ok(c.req, monitor_json(gdk ? gdk_display_get_monitor_at_window(d, gdk) : gdk_display_get_primary_monitor(d)));
  });
  Shell* s = &shell;
  shell.router().add("window", "get_all_windows", [s](FacilityCall& c) {
    Json labels = Json::array();
    for (auto* w : s->windows()) labels.push_back(w->label());
    reply_ok(c.req, std::move(labels));
  });
  shell.router().add("window", "primary_monitor", [](FacilityCall& c) {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // Without a primary monitor the first one is used; with no monitors at all the reply is null.
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    reply_ok(c.req, monitor_json(m));
  });
  shell.router().add("window", "available_monitors", [](FacilityCall& c) {
    GdkDisplay* d = gdk_display_get_default();
    Json out = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    reply_ok(c.req, std::move(out));
  });
  // The coordinates are truncated to int and tested against each monitor's scaled geometry, with
  // the right and bottom edges excluded. For a monitor at x 0, width 1920, scale 1, x 1919.9
  // becomes 1919 and matches, while 1920 does not. No match replies null.
  shell.router().add("window", "monitor_from_point", [](FacilityCall& c) {
    const Args a(c.req);
    auto x = a.required("x");
    if (!x) return reply_error(c.req, x.error());
    auto y = a.required("y");
    if (!y) return reply_error(c.req, y.error());
    if (!(*x)->is_number() || !(*y)->is_number()) return reply_error(c.req, "x and y must be numbers");
    GdkDisplay* d = gdk_display_get_default();
    const int px = static_cast<int>((*x)->get<double>()), py = static_cast<int>((*y)->get<double>());
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      GdkRectangle geo{};
      gdk_monitor_get_geometry(m, &geo);
      const int sc = gdk_monitor_get_scale_factor(m);
      if (px >= geo.x * sc && py >= geo.y * sc && px < (geo.x + geo.width) * sc && py < (geo.y + geo.height) * sc) {
        return reply_ok(c.req, monitor_json(m));
      }
    }
    reply_ok(c.req, nullptr);
  });
  // The default seat's pointer is used; a display without a pointer is an error.
  shell.router().add("window", "cursor_position", [](FacilityCall& c) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return reply_error(c.req, "no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    reply_ok(c.req, point_json(x, y));
  });
}

void add_webview_facility(Shell& shell) {
  Shell* s = &shell;
  // Each window holds exactly one web view, so the web view's label and its window's label are the
  // same.
  shell.router().add("webview", "get_all_webviews", [s](FacilityCall& c) {
    Json out = Json::array();
    for (auto* w : s->windows()) out.push_back(Json{{"label", w->label()}, {"windowLabel", w->label()}});
    reply_ok(c.req, std::move(out));
  });
  shell.router().add("webview", "webview_position", [s](FacilityCall& c) {
    if (!target(*s, c)) return;
    // The web view fills its window.
    reply_ok(c.req, point_json(0, 0));
  });
  // The size is the web view widget's allocation multiplied by the window's scale, which gives
  // device pixels like the window sizes.
  shell.router().add("webview", "webview_size", [s](FacilityCall& c) {
    ShellWindow* w = target(*s, c);
    if (!w) return;
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(w->view()), &a);
    reply_ok(c.req, size_json(a.width * w->scale(), a.height * w->scale()));
  });
}

void add_window_state_facility(Shell& shell) {
  Shell* s = &shell;
  shell.router().add("window-state", "filename", [](FacilityCall& c) { reply_ok(c.req, std::string(kWindowStateFile)); });
  shell.router().add("window-state", "save_window_state", [s](FacilityCall& c) {
    s->save_window_states();
    reply_ok(c.req);
  });
  shell.router().add("window-state", "restore_state", [s](FacilityCall& c) {
    const Args a(c.req);
    auto label = a.text("label");
    if (!label) return reply_error(c.req, label.error());
    // Missing flags default to kStateAll, and the visible bit is then cleared before restoring.
    auto flags = a.opt_u32("flags");
    if (!flags) return reply_error(c.req, flags.error());
    ShellWindow* w = s->window(*label);
    if (!w) return reply_error(c.req, "window not found: " + *label);
    // Visibility is never restored: each window keeps the visibility it was created with.
    s->restore_window_state(*w, flags->value_or(kStateAll) & ~uint32_t{kStateVisible});
    reply_ok(c.req);
  });
}

void add_process_facility(Shell& shell) {
  Shell* s = &shell;
  shell.router().add("process", "exit", [s](FacilityCall& c) {
    const Args a(c.req);
    auto code = a.optional("code");
    if (!code) return reply_error(c.req, code.error());
    // Exit status defaults to 0. An integer code keeps only its low 8 bits, so 256 becomes 0 and
    // -1 becomes 255.
    int status = 0;
    if (*code) {
      if (!(*code)->is_number_integer()) return reply_error(c.req, a.frame("code", "expected an integer"));
      status = static_cast<int>((*code)->get<int64_t>() & 0xff);
    }
    // The reply goes out before the exit is requested, so the page gets its answer.
    reply_ok(c.req);
    s->request_exit(status);
  });
  shell.router().add("process", "restart", [s](FacilityCall& c) {
    // The restart is likewise answered first, then requested as an exit with status 0.
    reply_ok(c.req);
    s->request_exit(0, /*restart=*/true);
  });
}

// Keeps the request alive across the asynchronous launch; the callback replies through `req`.
struct OpenRequest {
  Request* req;  // owned through `owned`
  std::shared_ptr<Request> owned;
  std::string uri;
};

// Takes ownership of the OpenRequest and frees it on both paths. A failure reply names the URI and
// GIO's message.
void opened(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<OpenRequest> open(static_cast<OpenRequest*>(data));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    const std::string text = "cannot open " + open->uri + ": " + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return reply_error(*open->req, text);
  }
  reply_ok(*open->req);
}

void add_opener_facility(Shell& shell) {
  Shell* s = &shell;
  shell.router().add("opener", "open_url", [s](FacilityCall& c) {
    const Args a(c.req);
    auto url = a.text("url");
    if (!url) return reply_error(c.req, url.error());
    auto with = a.opt_text("with");
    if (!with) return reply_error(c.req, with.error());
    // The URL is checked against the opener permissions before anything else is done with it. Any
    // `with` value is then refused.
    if (!s->context().permissions.opener_url_allowed(*url)) return reply_error(c.req, "Not allowed to open url " + *url);
    if (*with) return reply_error(c.req, "opening with a chosen program is not available");
    // The request is moved out of the call so that the completion callback can reply to it later.
    auto owned = std::make_shared<Request>(std::move(c.req));
    auto* open = new OpenRequest{owned.get(), owned, *url};
    g_app_info_launch_default_for_uri_async(url->c_str(), nullptr, nullptr, &opened, open);
  });
  shell.router().add("opener", "reveal_item_in_dir", [](FacilityCall& c) {
    const Args a(c.req);
    auto path = a.text("path");
    if (!path) return reply_error(c.req, path.error());
    // Only absolute paths are taken. The path is turned into a file URI for the call.
    if (path->empty() || path->front() != '/') return reply_error(c.req, "the path must be absolute");
    GFile* file = g_file_new_for_path(path->c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    const gchar* items[] = {uri, nullptr};
    // The URI is copied into the floating variant, an array of one URI plus an empty string, so it
    // can be freed right away. call_desktop_service consumes the variant or drops it.
    GVariant* args = g_variant_new("(^ass)", items, "");
    g_free(uri);
    auto owned = std::make_shared<Request>(std::move(c.req));
    // The desktop's file manager shows the item selected in its folder.
    call_desktop_service("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", args, nullptr,
                         [owned](GVariant* reply, const std::string& error) {
                           // A missing bus or a failed call both give an error reply carrying the
                           // bus's error text.
                           if (!reply) return reply_error(*owned, "no file manager to show it: " + error);
                           reply_ok(*owned);
                         });
  });
}

void add_updater(Shell& shell) {
  app::UpdaterConfig cfg = app::updater_config(shell.context());
  const ShellOptions& o = shell.options();
  // The test feed and key are used only with the automation switch and only when both are given.
  // They also allow plain HTTP and private addresses; otherwise the configuration comes from the
  // context.
  if (o.automation && !o.test_update_feed.empty() && !o.test_update_key.empty()) {
    cfg.endpoint = o.test_update_feed;
    cfg.pubkey = o.test_update_key;
    cfg.rules.allow_plain_http = true;
    cfg.rules.allow_private = true;
  }
  app::add_updater_facility(shell.router(), std::make_shared<app::Updater>(std::move(cfg)));
}

}  // namespace

// These five facilities are installed for every shell, whatever the standard list contains.
void install_core_facilities(Shell& shell) {
  const auto& cfg = shell.context().config;
  add_app_facility(shell.router(), AppInfo{cfg.product_name, cfg.version, cfg.identifier});
  add_event_facility(shell.router());
  add_path_facility(shell.router(), cfg.identifier);
  add_window_facility(shell);
  add_webview_facility(shell);
}

// For every granted permission naming a facility command that has no handler, registers a handler
// that replies that the command is unavailable. It fills only the commands the router lacks at the
// moment it runs.
void add_unbuilt_commands(Shell& shell) {
  for (const auto& [identifier, grants] : shell.context().permissions.granted) {
    auto name = ipc::parse_facility_command(identifier);
    if (!name || shell.router().has(name->facility, name->command)) continue;
    shell.router().add_unavailable(name->facility, name->command, unavailable_text(name->facility, name->command));
  }
}

// Declared in notifications.cpp.
void add_notification_facility(Shell& shell);

// Each entry pairs a facility name with its installer. The store entry wraps the shell's own
// StoreSet in a shared_ptr with a do-nothing deleter, so the router shares the set while the shell
// keeps ownership.
std::vector<std::pair<std::string, ShellBuilder::Install>> standard_facilities() {
  return {
      {"process", add_process_facility},
      {"updater", add_updater},
      {"window-state", add_window_state_facility},
      {"autostart", [](Shell& s) { add_autostart_facility(s.router(), s.context().config.product_name); }},
      {"store", [](Shell& s) { add_store_facility(s.router(), std::shared_ptr<StoreSet>(&s.stores(), [](StoreSet*) {})); }},
      {"os", [](Shell& s) { add_os_facility(s.router()); }},
      {"notification", add_notification_facility},
      {"log",
       [](Shell& s) {
         // A failure to install log sinks is only logged as a warning; the log facility is still
         // added.
         if (auto installed = install_log_sinks(s.app().identifier()); !installed) {
           log::warn(kTarget, "no log file: " + installed.error());
         }
         add_log_facility(s.router());
       }},
      {"opener", add_opener_facility},
  };
}

}  // namespace orvem::host::gtk
