/*
 * Builds and runs the GTK side of the program. ShellBuilder opens the display, picks the renderer,
 * makes the Shell and installs its facilities. The Shell owns the WebKit context with the app and
 * asset schemes, the windows keyed by label, and the main loop. run enters the loop; once
 * request_exit quits it, run saves window geometry and stores, destroys the windows and drains
 * pending events. WindowOps calls from any thread go through run_on_main, so GTK and windows_ are
 * only touched on the main thread.
 */
#include "host/gtk/shell.h"

#include <glib-unix.h>

#include "core/fatal.h"
#include "core/log.h"
#include "core/paths.h"
#include "host/basic_facilities.h"
#include "host/gtk/main_thread.h"
#include "host/gtk/renderer.h"
#include "host/invoke_key.h"
#include "host/ipc_wire.h"
#include "host/page_extension.h"
#include "host/page_script.h"
#include "host/paths.h"

namespace orvem::host::gtk {

namespace {
constexpr std::string_view kTarget = "orvem_lib::host::shell";

// Stays installed for later signals; each one asks for exit with status 0.
gboolean on_quit_signal(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  log::info(kTarget, "asked to end by a signal");
  shell->request_exit(0);
  return G_SOURCE_CONTINUE;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Builder

ShellBuilder::ShellBuilder(ShellOptions opts) : opts_(opts), app_(std::make_shared<App>()) {
  // The key is moved into the Shell by build. The scheme handler accepts calls against it, and the
  // bridge script carries it into the pages.
  auto key = make_invoke_key();
  if (!key) fatal("cannot make the invoke key: " + key.error());
  invoke_key_ = std::move(*key);
}

void ShellBuilder::facility(std::string name, Install install) {
  facilities_.emplace_back(std::move(name), std::move(install));
}

void ShellBuilder::setup(std::function<Status(Shell&)> step) { setup_ = std::move(step); }

void ShellBuilder::dispatcher(std::function<bool(App&, Request&&)> dispatcher) {
  dispatcher_ = std::move(dispatcher);
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(app::AppContext ctx) {
  // Order matters here. GTK is initialised before the renderer is chosen from its display, and
  // choose_renderer sets its environment variable before the Shell's constructor creates the web
  // context.
  g_set_prgname("orvem");
  g_set_application_name("Orvem");
  if (!gtk_init_check(nullptr, nullptr)) return err("the window system: cannot open the display");
  const std::string renderer = choose_renderer(gdk_display_get_default());
  // Marked before the Shell exists and before any facility is installed, so that on_main_thread
  // and post_to_main know this thread from then on.
  mark_main_thread();
  auto shell = std::make_unique<Shell>(app_, std::move(ctx), opts_, std::move(invoke_key_));
  install_core_facilities(*shell);
  for (auto& [name, install] : facilities_) install(*shell);
  // Logged once the log facility has installed its sinks.
  log::info("orvem_lib", "orvem " + shell->context().config.version + " starting");
  log::info("orvem_lib::host::renderer", "renderer: " + renderer);
  // An extension that is there but not of this program's protocol is worth a warning: the pages work,
  // several times slower.
  if (shell->page_extension_refused())
    log::warn(kTarget, "page delivery: " + shell->page_delivery());
  else
    log::info(kTarget, "page delivery: " + shell->page_delivery());
  add_unbuilt_commands(*shell);
  shell->routes().dispatcher = std::move(dispatcher_);
  shell->set_setup(std::move(setup_));
  if (opts_.automation) enable_automation(*shell);
  // The App only borrows the Shell through a deleter that does nothing; the caller owns the Shell
  // through the returned unique_ptr.
  app_->set_window_ops(std::shared_ptr<WindowOps>(shell.get(), [](WindowOps*) {}));
  return shell;
}

// ---------------------------------------------------------------------------------------------
// Shell

Shell::Shell(std::shared_ptr<App> app, app::AppContext ctx, ShellOptions opts, std::string invoke_key)
    : app_(std::move(app)), ctx_(std::move(ctx)), opts_(opts), invoke_key_(std::move(invoke_key)) {
  // StoreSet gets the data folder from a callback that holds the App, asked each time it is needed
  // rather than fixed now.
  stores_ = std::make_shared<StoreSet>([app = app_] { return app->app_data_dir(); });
  routes_.facilities = &router_;
  routes_.check_grant = [this](std::string_view identifier, std::string_view label) {
    // Only pages of the app reach this point, so every call comes from local content.
    return ctx_.permissions.check(identifier, label, /*local_content=*/true);
  };
  make_web_context();

  if (!ctx_.icon_rgba.empty()) {
    const int n = app::AppContext::kIconSize;
    // The icon is used only when its byte count fits a square RGBA image, n·n·4 bytes (16384 for n
    // = 64). The pixbuf wraps ctx_'s bytes without copying and with no free function, so those
    // bytes must outlive the default icon; ctx_ lives as long as the Shell.
    if (ctx_.icon_rgba.size() == static_cast<size_t>(n * n * 4)) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4,
                                                 nullptr, nullptr);
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
  }
}

Shell::~Shell() {
  // Windows go first; then the references taken in make_web_context and run are dropped.
  windows_.clear();
  if (content_manager_) g_object_unref(content_manager_);
  if (web_context_) g_object_unref(web_context_);
  if (loop_) g_main_loop_unref(loop_);
}

void Shell::set_host_commands(HostCommands commands) {
  host_commands_ = std::move(commands);
  routes_.host_commands = host_commands_;
}

void Shell::make_web_context() {
  std::string data_dir, cache_dir;
  // Website data goes under the app's data folder and the cache under the user cache home, both in
  // a webview folder. Either one unavailable passes null instead.
  if (auto d = app_->app_data_dir()) data_dir = *d + "/webview";
  if (auto c = cache_home()) cache_dir = *c + "/" + app_->identifier() + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
      cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The document viewer's memory cache drops a module the page preloaded before the page asks for it,
  // so every module of the start came from us twice, the second time on the path to the first paint.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

  // Both schemes go to this Shell's static handlers with the Shell as data. The app scheme is also
  // CORS-enabled; the asset scheme is only marked secure.
  const std::string app_scheme(ipc::kAppScheme), asset_scheme(ipc::kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context_, app_scheme.c_str(), &Shell::on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, asset_scheme.c_str(), &Shell::on_asset_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.c_str());
  // The asset protocol is shown by the pages (images, media) but never read across origins.
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());

  // Sets the extension folder and its start data on the context, which has to happen before a web
  // process is started from it.
  use_page_extension();

  content_manager_ = webkit_user_content_manager_new();
  const std::string allow = std::string(ipc::kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  const std::string bridge = page_bridge_script(invoke_key_);
  // The bridge script, carrying the invoke key, goes only into top frames of documents whose URI
  // matches the app origin, at document start.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_manager_, script);
  webkit_user_script_unref(script);
}

void Shell::use_page_extension() {
  PageExtensionChoice choice;
  if (auto exe = paths::current_exe()) {
    choice = choose_page_extension(paths::parent(*exe));
  } else {
    choice.why_not = "cannot find the program file: " + exe.error();
  }
  // Without a folder, pages get evaluated scripts, and page_delivery_ keeps the reason for the
  // start log. refused marks an extension that was found but not taken, which build logs as a
  // warning.
  if (choice.folder.empty()) {
    page_delivery_ = "evaluated scripts (" + choice.why_not + ")";
    page_extension_refused_ = choice.refused;
    return;
  }
  webkit_web_context_set_web_extensions_directory(web_context_, choice.folder.c_str());
  const std::string origin(ipc::kAppOrigin), deliver(ipc::kDeliverFunction), report(ipc::kReportFunction);
  // The extension receives the app origin and the names of the deliver and report functions as one
  // (sss) tuple.
  webkit_web_context_set_web_extensions_initialization_user_data(
      web_context_, g_variant_new("(sss)", origin.c_str(), deliver.c_str(), report.c_str()));
  page_extension_ = true;
  page_delivery_ = "user messages to the web process extension in " + choice.folder;
}

ShellWindow* Shell::window(std::string_view label) {
  auto it = windows_.find(label);
  // A window being destroyed can sit in windows_ while not alive. This lookup, windows() and
  // window_for_view all skip such windows.
  return it == windows_.end() || !it->second->alive() ? nullptr : it->second.get();
}

std::vector<ShellWindow*> Shell::windows() {
  std::vector<ShellWindow*> out;
  for (auto& [label, w] : windows_) {
    if (w->alive()) out.push_back(w.get());
  }
  return out;
}

ShellWindow* Shell::window_for_view(WebKitWebView* view) {
  // A null view, or one no live window shows, gives null.
  if (!view) return nullptr;
  for (auto& [label, w] : windows_) {
    if (w->alive() && w->view() == view) return w.get();
  }
  return nullptr;
}

void Shell::page_replaced(const std::shared_ptr<GtkPage>& old_page, const std::shared_ptr<GtkPage>& new_page) {
  // Keeps the App's set of web views in step with the page a window shows. Either side may be
  // null; create_on_main passes no old page.
  if (old_page) app_->remove_webview(old_page.get());
  if (new_page) app_->add_webview(new_page);
}

Shell::Outcome Shell::run(std::function<void(App&)> on_exit) {
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, on_quit_signal, this);
  g_unix_signal_add(SIGINT, on_quit_signal, this);
  // Setup is posted so it runs once the loop is running; a failed setup goes to fatal.
  post_to_main([this] {
    if (!setup_) return;
    if (auto made = setup_(*this); !made) fatal("Failed to setup app: " + made.error());
  });
  g_main_loop_run(loop_);

  // The exit event.
  exiting_ = true;
  // exiting_, set just above, makes request_exit, on_delete's page question, destroy's own save
  // and crash recovery stand down. State is saved and stores flushed before on_exit runs and
  // before any window goes.
  save_window_states();
  stores_->flush_all();
  if (on_exit) on_exit(*app_);
  // Closing the windows ends their web processes with us.
  std::vector<GtkWidget*> open;
  // Widgets are collected first, because destroying one runs window_destroyed, which erases its
  // entry and forgets its widgets.
  for (auto* w : windows()) open.push_back(GTK_WIDGET(w->window()));
  for (auto* widget : open) gtk_widget_destroy(widget);
  // Runs pending events without blocking until none are left, so the destroys' follow-up work
  // happens before run returns.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  log::info(kTarget, outcome_.restart ? "restarting" : "exiting");
  return outcome_;
}

// Callable from any thread; off the main thread the quit is posted there. Each request before the
// loop returns overwrites the outcome, so the last one wins. Once exiting, requests do nothing,
// and before run has made the loop only the outcome is set.
void Shell::request_exit(int status, bool restart) {
  auto quit = [this, status, restart] {
    if (exiting_) return;
    outcome_ = Outcome{status, restart};
    if (loop_) g_main_loop_quit(loop_);
  };
  if (on_main_thread()) {
    quit();
  } else {
    post_to_main(quit);
  }
}

// Loaded from disk on first use and kept. Without a data folder the map starts empty.
WindowStates& Shell::saved_states() {
  if (!saved_states_) {
    auto dir = app_->app_data_dir();
    saved_states_ = dir ? load_window_states(*dir) : WindowStates{};
  }
  return *saved_states_;
}

void Shell::save_window_states() {
  auto& states = saved_states();
  for (auto* w : windows()) {
    // Only windows shown at least once record their geometry, so a window never shown leaves its
    // label's saved entry as it was. Entries of closed windows stay in the map.
    if (w->shown_once()) states[w->label()] = w->geometry();
  }
  auto dir = app_->app_data_dir();
  if (!dir) return log::warn(kTarget, "cannot save window state: " + dir.error());
  if (auto saved = host::save_window_states(*dir, states); !saved) {
    log::warn(kTarget, "cannot save window state: " + saved.error());
  }
}

// Each monitor's work area, in GDK's coordinates.
std::vector<ScreenRect> Shell::screens() const {
  std::vector<ScreenRect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
    out.push_back(ScreenRect{r.x, r.y, r.width, r.height});
  }
  return out;
}

void Shell::restore_window_state(ShellWindow& w, uint32_t flags) {
  auto& states = saved_states();
  auto it = states.find(w.label());
  if (it == states.end()) return;
  WindowGeometry g = it->second;
  // When position_on_screens rejects the saved position for the current screens, only the position
  // flag is cleared; size and the other flags still apply.
  if ((flags & kStatePosition) && !position_on_screens(g, screens())) flags &= ~uint32_t{kStatePosition};
  w.apply_geometry(g, flags);
}

// ---------------------------------------------------------------------------------------------
// Windows

Status Shell::create_on_main(const WindowParams& params) {
  // window() sees only live windows, so a label whose window is mid-destroy passes this check.
  if (window(params.label)) return err("a window with the label `" + params.label + "` already exists");
  // A window of that label that is being destroyed is replaced.
  windows_.erase(params.label);
  // Automation applies only to the windows labelled main and settings.
  const bool automated = opts_.automation && (params.label == "main" || params.label == "settings");
  auto w = std::make_unique<ShellWindow>(*this, params, automated);
  ShellWindow& ref = *w;
  // Stored before signals are connected and the page is loaded, so handlers can find the window by
  // view or widget. State is restored before the load and the show.
  windows_[params.label] = std::move(w);
  connect_window_signals(ref);
  connect_view_signals(ref);
  page_replaced(nullptr, ref.page());
  restore_window_state(ref, kStateAll);
  ref.load(ipc::app_page_uri(params.page));
  if (params.visible) gtk_widget_show(GTK_WIDGET(ref.window()));
  return ok_status();
}

void Shell::connect_window_signals(ShellWindow& w) {
  g_signal_connect(w.window(), "delete-event", G_CALLBACK(&Shell::on_delete), this);
  g_signal_connect(w.window(), "destroy", G_CALLBACK(&Shell::on_destroy), this);
}

gboolean Shell::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  ShellWindow* w = nullptr;
  for (auto* candidate : self->windows()) {
    if (GTK_WIDGET(candidate->window()) == widget) w = candidate;
  }
  if (!w) return FALSE;
  // close_unasked_ names a window to close once without the page's question; it is cleared on
  // every delete, whether used or not. A guarded window's close goes to its page as
  // orvem:close-requested, and TRUE keeps the window open. If the page is closed or emit fails,
  // the close goes on as usual.
  const bool unasked = self->close_unasked_ == w->label();
  self->close_unasked_.clear();
  if (w->close_guarded() && !unasked && !self->exiting_) {
    // The page asks about running programs first and closes the window itself if it may.
    if (auto page = w->page(); page && !page->closed() && page->emit("orvem:close-requested", Json(nullptr))) {
      return TRUE;
    }
  }
  self->save_window_states();
  // Closing main also destroys settings. Returning FALSE lets GTK destroy main, whose destroy
  // handler then ends the program.
  if (w->label() == "main") {
    self->close_main_window_companions();
    return FALSE;
  }
  if (w->label() == "settings") {
    // Kept for the next open_settings_window, with its page as it was.
    gtk_widget_hide(widget);
    return TRUE;
  }
  return FALSE;
}

void Shell::close_main_window_companions() {
  if (ShellWindow* settings = window("settings")) gtk_widget_destroy(GTK_WIDGET(settings->window()));
}

void Shell::on_destroy(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  for (auto* w : self->windows()) {
    if (GTK_WIDGET(w->window()) == widget) {
      self->window_destroyed(*w);
      return;
    }
  }
}

void Shell::window_destroyed(ShellWindow& w) {
  const std::string label = w.label();
  // Handlers connected with the window or the Shell as data are cut first, so no later signal
  // reaches a window that is going away.
  g_signal_handlers_disconnect_by_data(w.view(), &w);
  g_signal_handlers_disconnect_by_data(w.window(), &w);
  g_signal_handlers_disconnect_by_data(w.view(), this);
  g_signal_handlers_disconnect_by_data(w.window(), this);
  if (auto page = w.page()) app_->remove_webview(page.get());
  w.forget_widgets();
  // Freed at the next turn of the loop: callers up the stack may still hold it.
  auto it = windows_.find(label);
  if (it != windows_.end()) {
    std::shared_ptr<ShellWindow> doomed(std::move(it->second));
    windows_.erase(it);
    // The posted lambda holds the last reference, so the window is freed when that task has run
    // and is dropped.
    post_to_main([doomed] {});
  }
  // Losing main closes settings and asks for exit with status 0.
  if (label == "main") {
    close_main_window_companions();
    request_exit(0);
  }
}

// WindowOps: carried out on the main thread whoever asks.

bool Shell::exists(std::string_view label) {
  // Each WindowOps method returns run_on_main's result, so the by-reference captures of label and
  // params are used before it returns. A label with no live window gives no_window's error or an
  // empty optional.
  return run_on_main([&] { return window(label) != nullptr; });
}

Status Shell::create(const WindowParams& params) {
  return run_on_main([&] { return create_on_main(params); });
}

std::optional<Point> Shell::outer_position(std::string_view label) {
  return run_on_main([&]() -> std::optional<Point> {
    ShellWindow* w = window(label);
    return w ? w->outer_position() : std::nullopt;
  });
}

std::optional<Size> Shell::outer_size(std::string_view label) {
  return run_on_main([&]() -> std::optional<Size> {
    ShellWindow* w = window(label);
    return w ? w->outer_size() : std::nullopt;
  });
}

namespace {
Status no_window(std::string_view label) { return err("window not found: " + std::string(label)); }
}  // namespace

Status Shell::set_outer_position(std::string_view label, Point p) {
  return run_on_main([&]() -> Status {
    ShellWindow* w = window(label);
    if (!w) return no_window(label);
    const int s = w->scale();
    // Divides by the window's integer scale: at scale 2, the point (801, 600) moves the window to
    // (400, 300), with integer division dropping the odd pixel.
    gtk_window_move(w->window(), p.x / s, p.y / s);
    return ok_status();
  });
}

Status Shell::center(std::string_view label) {
  return run_on_main([&]() -> Status {
    ShellWindow* w = window(label);
    if (!w) return no_window(label);
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window()));
    // Uses the monitor the window is on, else the primary, else the first. It centres in that
    // monitor's work area using the window's current size: an area at 0,0 of 1920×1040 with an
    // 800×600 window gives (560, 220).
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return err("no screen to centre on");
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w->window(), &width, &height);
    gtk_window_move(w->window(), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return ok_status();
  });
}

Status Shell::show(std::string_view label) {
  return run_on_main([&]() -> Status {
    ShellWindow* w = window(label);
    if (!w) return no_window(label);
    gtk_widget_show(GTK_WIDGET(w->window()));
    return ok_status();
  });
}

Status Shell::hide(std::string_view label) {
  return run_on_main([&]() -> Status {
    ShellWindow* w = window(label);
    if (!w) return no_window(label);
    gtk_widget_hide(GTK_WIDGET(w->window()));
    return ok_status();
  });
}

Status Shell::set_focus(std::string_view label) {
  return run_on_main([&]() -> Status {
    ShellWindow* w = window(label);
    if (!w) return no_window(label);
    gtk_window_present(w->window());
    return ok_status();
  });
}

Status Shell::set_always_on_top(std::string_view label, bool on_top) {
  return run_on_main([&]() -> Status {
    ShellWindow* w = window(label);
    if (!w) return no_window(label);
    w->set_always_on_top(on_top);
    return ok_status();
  });
}

Status Shell::guard_close(std::string_view label, bool on) {
  return run_on_main([&]() -> Status {
    ShellWindow* w = window(label);
    if (!w) return no_window(label);
    // Decides whether on_delete first hands this window's close to its page.
    w->set_close_guarded(on);
    return ok_status();
  });
}

Status Shell::destroy(std::string_view label) {
  return run_on_main([&]() -> Status {
    ShellWindow* w = window(label);
    if (!w) return no_window(label);
    // Geometry is saved while the window still has it. During exit, run has already saved it.
    if (!exiting_) save_window_states();
    gtk_widget_destroy(GTK_WIDGET(w->window()));
    return ok_status();
  });
}

}  // namespace orvem::host::gtk
