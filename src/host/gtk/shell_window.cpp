/*
 * Builds one top-level GTK window around a WebKit view, with self-drawn minimize, maximize and
 * close buttons laid over the page's top right, and keeps its state in step with GTK signals. The
 * constructor connects view and window signals with `this` as their data; the destructor
 * disconnects them while the widgets still exist, and forget_widgets drops the pointers once GTK
 * has destroyed them. Configure and window-state events keep `normal_` at the last unmaximized,
 * non-fullscreen geometry, which geometry() reports and apply_geometry sets. Each committed
 * document gets a fresh GtkPage and the Shell hears of the swap through page_replaced; load()
 * marks a pending load that take_load or the commit clears.
 */
#include "host/gtk/shell_window.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

#include "core/file_read.h"
#include "core/json_parse.h"
#include "core/log.h"
#include "host/gtk/quiet_trim.h"
#include "host/gtk/shell.h"
#include "host/ipc_wire.h"
#include "host/page_protocol.h"

namespace orvem::host::gtk {

namespace {
// Log target of this file's messages, such as the first-paint line.
constexpr std::string_view kTarget = "orvem_lib::host::window";

// Milliseconds since this process started, from its start time in /proc (clock ticks since boot).
std::optional<long> ms_since_process_start() {
  // The command name in field 2 is in parentheses and may hold spaces or ')', so fields are
  // counted only after the last ')'.
  const auto read = read_regular_file("/proc/self/stat");
  if (!read) return std::nullopt;
  const std::string& stat = *read;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Field 22 (starttime) counted from field 3, which follows ") ".
  size_t pos = close + 2;
  // Each step moves past one more space, so after fields 3 to 21 pos is at the start of field 22.
  for (int field = 3; field < 22 && pos != std::string::npos; ++field) pos = stat.find(' ', pos) + 1;
  // A failed find plus one wraps to 0, so 0 is rejected as well as npos.
  if (pos == std::string::npos || pos == 0) return std::nullopt;
  const unsigned long long ticks = std::strtoull(stat.c_str() + pos, nullptr, 10);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const long hz = sysconf(_SC_CLK_TCK);
  // starttime and CLOCK_BOOTTIME both count from boot: with ticks 1234 and hz 100 the process
  // started 12340 ms after boot, and a boot clock of 15000 ms gives 2660 ms.
  const long long started_ms = static_cast<long long>(ticks) * 1000 / hz;
  const long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return static_cast<long>(now_ms - started_ms);
}

// The provider goes on the default screen, so it is added once per process and every later window
// shares it.
void install_css_once() {
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  // The buttons float over the page's own top bar: no bar of their own behind them.
  gtk_css_provider_load_from_data(css,
                                  "headerbar.orvem-window-buttons { background: none; border: none; box-shadow: none;"
                                  " min-height: 0; padding: 4px 6px; margin: 0; }\n"
                                  "headerbar.orvem-window-buttons button.titlebutton { margin: 0 2px; }\n",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider, so dropping this one leaves the style in
  // force.
  g_object_unref(css);
}
}  // namespace

ShellWindow::ShellWindow(Shell& shell, const WindowParams& p, bool controlled_by_automation)
    : shell_(shell), label_(p.label), resizable_(p.resizable), always_on_top_(p.always_on_top), default_title_(p.title) {
  install_css_once();
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, p.title.c_str());
  gtk_window_set_default_size(window_, p.width, p.height);
  gtk_window_set_resizable(window_, p.resizable);
  gtk_window_set_keep_above(window_, p.always_on_top);
  gtk_window_set_role(window_, p.label.c_str());
  // normal_ starts at the requested size, so geometry() has one before the first configure event.
  normal_.width = p.width;
  normal_.height = p.height;

  // A title-bar widget that is never shown: GTK draws the window's frame itself (client-side) and
  // leaves the whole content to the page, which draws its own top bar.
  GtkWidget* no_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_window_set_titlebar(window_, no_titlebar);

  WebKitSettings* settings = webkit_settings_new();
  // Web inspector and console output on stdout only in automation runs.
  webkit_settings_set_enable_developer_extras(settings, shell.options().automation);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell.options().automation);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // window.open reaches the new-window policy, which hands web and mail links to the system.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // Every window shares the Shell's web context and content manager, so all views get the same URI
  // schemes and user content.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(),
                                       "user-content-manager", shell.content_manager(), "settings", settings,
                                       "is-controlled-by-automation", controlled_by_automation ? TRUE : FALSE,
                                       nullptr));
  // The view holds its own reference to the settings.
  g_object_unref(settings);
  // The minimum size goes on the view, so the window cannot shrink below it.
  gtk_widget_set_size_request(GTK_WIDGET(view_), p.min_width, p.min_height);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  // The button bar sits above the view in the overlay, over the page's own top bar.
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), make_window_buttons());
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  // Only the contents are shown; the window itself stays hidden until something shows it.
  gtk_widget_show_all(overlay);

  // A page exists before any load; on_load_changed replaces it at each commit.
  page_ = std::make_shared<GtkPage>(label_, view_, shell.page_extension());

  // Presses are recorded so begin_drag can start a move from the page's own drag area.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&ShellWindow::on_button_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&ShellWindow::on_load_changed), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(&ShellWindow::on_user_message), this);
  // The main window is named after what its page shows (the active terminal's title), as terminals
  // are; the settings window keeps its own name.
  if (label_ == "main") g_signal_connect(view_, "notify::title", G_CALLBACK(&ShellWindow::on_title_changed), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&ShellWindow::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&ShellWindow::on_window_state), this);
  // Connected after the default handler, so the first-paint time is taken once GTK has drawn the
  // window.
  g_signal_connect_after(window_, "draw", G_CALLBACK(&ShellWindow::on_draw), this);
  g_signal_connect(window_, "map", G_CALLBACK(&ShellWindow::on_map), this);
}

// Set at the first map and never cleared here.
void ShellWindow::on_map(GtkWidget*, gpointer data) { static_cast<ShellWindow*>(data)->shown_once_ = true; }

// The question dialog is destroyed first; after forget_widgets window_ is null, so widgets GTK
// already freed are not touched.
ShellWindow::~ShellWindow() {
  if (reload_question_) gtk_widget_destroy(reload_question_);
  if (page_) page_->close();
  if (window_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
  }
}

namespace {

// Passed as an int through the gpointer of the draw and click handlers.
enum class Glyph { Minimize, Maximize, Close };

// The three glyphs, drawn in the button's text colour: the theme's icons would bring the icon theme
// and its images into memory for the life of the window, for three shapes.
gboolean draw_glyph(GtkWidget* area, cairo_t* cr, gpointer data) {
  GtkStyleContext* style = gtk_widget_get_style_context(area);
  GdkRGBA colour{};
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
  gdk_cairo_set_source_rgba(cr, &colour);
  const double w = gtk_widget_get_allocated_width(area);
  const double h = gtk_widget_get_allocated_height(area);
  // An 8-pixel shape in the middle of the area, in 2-pixel strokes as the theme's icons have.
  cairo_translate(cr, std::floor((w - 16) / 2), std::floor((h - 16) / 2));
  cairo_set_line_width(cr, 2.0);
  auto* window = GTK_WINDOW(gtk_widget_get_toplevel(area));
  switch (static_cast<Glyph>(GPOINTER_TO_INT(data))) {
    case Glyph::Minimize:
      cairo_move_to(cr, 4, 11);
      cairo_line_to(cr, 12, 11);
      break;
    case Glyph::Maximize:
      // gtk_widget_get_toplevel returns a non-window ancestor while the button is not in a window,
      // hence the check before asking about maximized.
      if (gtk_widget_is_toplevel(GTK_WIDGET(window)) && gtk_window_is_maximized(window)) {
        // Restore: a smaller box with another behind it.
        cairo_rectangle(cr, 5, 7, 4, 4);
        cairo_stroke(cr);
        // The box behind is drawn in 1-pixel lines, as an L-shaped outline above and to the right
        // of the front box.
        cairo_set_line_width(cr, 1.0);
        cairo_move_to(cr, 7.5, 6);
        cairo_line_to(cr, 7.5, 4.5);
        cairo_line_to(cr, 11.5, 4.5);
        cairo_line_to(cr, 11.5, 8.5);
        cairo_line_to(cr, 10, 8.5);
      } else {
        cairo_rectangle(cr, 5, 5, 6, 6);
      }
      break;
    case Glyph::Close:
      cairo_move_to(cr, 4.5, 4.5);
      cairo_line_to(cr, 11.5, 11.5);
      cairo_move_to(cr, 11.5, 4.5);
      cairo_line_to(cr, 4.5, 11.5);
      break;
  }
  cairo_stroke(cr);
  return FALSE;
}

void on_window_button(GtkButton* button, gpointer data) {
  auto* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(button)));
  // Clicks before the bar is inside a window do nothing.
  if (!gtk_widget_is_toplevel(GTK_WIDGET(window))) return;
  switch (static_cast<Glyph>(GPOINTER_TO_INT(data))) {
    case Glyph::Minimize:
      gtk_window_iconify(window);
      break;
    case Glyph::Maximize:
      gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
      break;
    case Glyph::Close:
      // As the frame's own close button: through delete-event, so a guarded window asks first.
      gtk_window_close(window);
      break;
  }
}

// The theme's titlebutton class and the role class give the button the frame's look; area_out
// hands back the drawing area so a state change can redraw it.
GtkWidget* window_button(Glyph glyph, const char* role, const char* name, GtkWidget** area_out = nullptr) {
  GtkWidget* button = gtk_button_new();
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  gtk_style_context_add_class(style, "titlebutton");
  gtk_style_context_add_class(style, role);
  // Clicking a window button leaves the keyboard where it was (in the page).
  gtk_widget_set_can_focus(button, FALSE);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, 16, 16);
  g_signal_connect(area, "draw", G_CALLBACK(draw_glyph), GINT_TO_POINTER(static_cast<int>(glyph)));
  gtk_container_add(GTK_CONTAINER(button), area);
  g_signal_connect(button, "clicked", G_CALLBACK(on_window_button), GINT_TO_POINTER(static_cast<int>(glyph)));
  // The button has no label, so screen readers get the name through ATK.
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  if (area_out) *area_out = area;
  return button;
}

}  // namespace

GtkWidget* ShellWindow::make_window_buttons() {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "orvem-window-buttons");
  // Our own buttons, in the theme's title-button style (see draw_glyph).
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), FALSE);
  // No title label (the page shows the title): the bar lays out no text, so no font is loaded for it.
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  // Packed from the end: close rightmost.
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), window_button(Glyph::Close, "close", "Close"));
  // Only resizable windows get a maximize button; otherwise maximize_glyph_ stays null and
  // on_window_state skips the redraw.
  if (resizable_) {
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), window_button(Glyph::Maximize, "maximize", "Maximize", &maximize_glyph_));
  }
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), window_button(Glyph::Minimize, "minimize", "Minimize"));
  // Aligned to the top right, the bar takes only its buttons' room instead of covering the top of
  // the page.
  gtk_widget_set_halign(bar, GTK_ALIGN_END);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  return bar;
}

// After this every method that checks window_ does nothing, and the destructor neither destroys
// nor disconnects widgets.
void ShellWindow::forget_widgets() {
  // The question went with its window (destroyed with its parent).
  reload_question_ = nullptr;
  maximize_glyph_ = nullptr;
  if (page_) page_->close();
  window_ = nullptr;
  view_ = nullptr;
}

// pending_load_ marks this as the program's own load until take_load claims it or the document
// commits.
void ShellWindow::load(const std::string& uri) {
  page_uri_ = uri;
  pending_load_ = uri;
  webkit_web_view_load_uri(view_, uri.c_str());
}

// True only once per load, and only for the same URI that load() was given.
bool ShellWindow::take_load(const std::string& uri) {
  if (!pending_load_ || *pending_load_ != uri) return false;
  pending_load_.reset();
  return true;
}

// The page ends with no successor: the Shell is told with a null new page, and a second call does
// nothing because the page is already closed.
void ShellWindow::lose_page() {
  pending_load_.reset();
  if (!page_ || page_->closed()) return;
  page_->close();
  shell_.page_replaced(page_, nullptr);
}

gboolean ShellWindow::on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // Only single presses are kept, not double or triple ones, with the root coordinates and time a
  // move drag needs.
  if (ev->type == GDK_BUTTON_PRESS) self->last_press_ = Press{ev->button, ev->x_root, ev->y_root, ev->time};
  return FALSE;
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  static_cast<ShellWindow*>(data)->track_normal_geometry();
  return FALSE;
}

gboolean ShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // The flags are set before tracking, so maximizing or going fullscreen never writes that size
  // into normal_.
  self->maximized_ = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self->fullscreen_ = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // Redrawn only when the maximized bit changed, switching between the box and the restore shape.
  if (self->maximize_glyph_ && (ev->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)) gtk_widget_queue_draw(self->maximize_glyph_);
  self->track_normal_geometry();
  return FALSE;
}


gboolean ShellWindow::on_draw(GtkWidget* widget, cairo_t*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // painted_ makes this run once; draws before the window is mapped do not count.
  if (!self->painted_ && gtk_widget_get_mapped(widget)) {
    self->painted_ = true;
    if (auto ms = ms_since_process_start()) {
      log::info(kTarget, "first paint of window " + self->label_ + " " + std::to_string(*ms) + " ms after start");
    }
    trim_when_quiet();
  }
  return FALSE;
}

void ShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // Only a commit means a new document has replaced the old one.
  if (ev != WEBKIT_LOAD_COMMITTED) return;
  self->pending_load_.reset();
  // A new document: what was meant for the old one must not reach it.
  auto old = std::move(self->page_);
  self->page_ = std::make_shared<GtkPage>(self->label_, self->view_, self->shell_.page_extension());
  self->close_guarded_ = false;
  if (old) old->close();
  self->shell_.page_replaced(old, self->page_);
}

gboolean ShellWindow::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // Other messages are left to other handlers; this one is marked handled even when it is ignored
  // below.
  if (std::string_view(webkit_user_message_get_name(message)) != ORVEM_PAGE_MESSAGE_PROGRESS) return FALSE;
  // The web process also runs what the page shows: reports count only while the app's own document is
  // loaded, and are read like any other outside JSON.
  const char* uri = webkit_web_view_get_uri(view);
  if (!ipc::is_app_uri(uri ? uri : "")) return TRUE;
  heap_in_use();
  GVariant* params = webkit_user_message_get_parameters(message);
  if (self->page_ && params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
    // A report that is not a string or not valid JSON is dropped without a word.
    if (auto report = parse_json_bounded(g_variant_get_string(params, nullptr))) self->page_->page_progress(*report);
  }
  return TRUE;
}

void ShellWindow::on_title_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (!self->window_ || !self->view_) return;
  const char* title = webkit_web_view_get_title(self->view_);
  // An empty or missing page title falls back to the window's own title.
  gtk_window_set_title(self->window_, title && *title ? title : self->default_title_.c_str());
}

void ShellWindow::track_normal_geometry() {
  // While maximized or fullscreen normal_ keeps the geometry to return to; a zero size leaves the
  // old size.
  if (!window_ || maximized_ || fullscreen_) return;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(window_, &x, &y);
  gtk_window_get_size(window_, &w, &h);
  normal_.x = x;
  normal_.y = y;
  if (w > 0 && h > 0) {
    normal_.width = w;
    normal_.height = h;
  }
}

WindowGeometry ShellWindow::geometry() const {
  // Live position and size when the window is normal, otherwise the saved normal_; in GTK units,
  // unscaled, unlike outer_position.
  WindowGeometry g = normal_;
  if (window_) {
    if (!maximized_ && !fullscreen_) {
      gtk_window_get_position(window_, &g.x, &g.y);
      int w = 0, h = 0;
      gtk_window_get_size(window_, &w, &h);
      if (w > 0 && h > 0) {
        g.width = w;
        g.height = h;
      }
    }
    g.decorated = gtk_window_get_decorated(window_);
  }
  g.maximized = maximized_;
  g.fullscreen = fullscreen_;
  return g;
}

void ShellWindow::apply_geometry(const WindowGeometry& g, uint32_t flags) {
  if (!window_) return;
  // The default size covers a window not shown yet and the resize covers a shown one; normal_ is
  // set now so geometry() reports it before the configure event.
  if ((flags & kStateSize) && g.width > 0 && g.height > 0) {
    gtk_window_set_default_size(window_, g.width, g.height);
    gtk_window_resize(window_, g.width, g.height);
    normal_.width = g.width;
    normal_.height = g.height;
  }
  if (flags & kStatePosition) {
    gtk_window_move(window_, g.x, g.y);
    normal_.x = g.x;
    normal_.y = g.y;
  }
  if (flags & kStateDecorations) gtk_window_set_decorated(window_, g.decorated);
  // Size and position are written into normal_ first, so restoring from maximized or fullscreen
  // has them whatever the flags here.
  if (flags & kStateMaximized) {
    if (g.maximized) {
      gtk_window_maximize(window_);
    } else {
      gtk_window_unmaximize(window_);
    }
  }
  if (flags & kStateFullscreen) {
    if (g.fullscreen) {
      gtk_window_fullscreen(window_);
    } else {
      gtk_window_unfullscreen(window_);
    }
  }
}

bool ShellWindow::begin_drag() {
  // Needs a recorded press and uses the latest one, however old.
  if (!window_ || !last_press_) return false;
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button), static_cast<gint>(last_press_->x_root),
                             static_cast<gint>(last_press_->y_root), last_press_->time);
  return true;
}

void ShellWindow::toggle_maximize() {
  // Non-resizable windows never maximize, as they have no maximize button.
  if (!window_ || !resizable_) return;
  if (maximized_) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

// With no window the scale is 1.
int ShellWindow::scale() const { return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1; }

std::optional<Point> ShellWindow::outer_position() const {
  if (!window_) return std::nullopt;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  // Scaled to device pixels: position (100, 50) at scale 2 gives (200, 100).
  return Point{x * scale(), y * scale()};
}

std::optional<Size> ShellWindow::outer_size() const {
  if (!window_) return std::nullopt;
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  return Size{w * scale(), h * scale()};
}

// always_on_top_ changes only while the window exists.
void ShellWindow::set_always_on_top(bool on) {
  if (!window_) return;
  always_on_top_ = on;
  gtk_window_set_keep_above(window_, on);
}

// True only for a live window that is the active one.
bool ShellWindow::focused() const { return window_ && gtk_window_is_active(window_); }

}  // namespace orvem::host::gtk
