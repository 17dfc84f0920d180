// One window of the application: a GTK window whose whole content is a web view showing a page of
// the app. The title bar is drawn by the page: the window has client-side decorations without a
// title bar of GTK's, and the minimize, maximize and close buttons float over the page's top-right
// corner. Geometry (the normal size and position, maximized, full-screen) is tracked for the
// window-state facility.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/gtk/page.h"
#include "host/window_ops.h"
#include "host/window_state.h"

namespace orvem::host::gtk {

class Shell;

class ShellWindow {
 public:
  ShellWindow(Shell& shell, const WindowParams& params, bool controlled_by_automation);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // The current document; null once the window is gone.
  std::shared_ptr<GtkPage> page() const { return page_; }
  bool alive() const { return window_ != nullptr; }
  // Whether the window has been on screen: one that never was has no geometry worth keeping.
  bool shown_once() const { return shown_once_; }

  // Shows the app's page `uri`: the one navigation of this view that goes ahead (see take_load).
  void load(const std::string& uri);
  // The page shown last time, loaded again (after its web process ended).
  void load_again() { load(page_uri_); }
  // True once for the load the host started, when `uri` is its address; every other navigation of
  // the view is refused.
  bool take_load(const std::string& uri);
  // The document's web process ended: its page object is closed, so sends to it fail at once.
  void lose_page();
  // The question shown before the page is loaded again by the program itself (null when none).
  GtkWidget* reload_question() const { return reload_question_; }
  void set_reload_question(GtkWidget* dialog) { reload_question_ = dialog; }

  WindowGeometry geometry() const;
  // Applies the parts of `g` in `flags`; a position off every screen is left alone.
  void apply_geometry(const WindowGeometry& g, uint32_t flags);

  // Starts a move of the window from the last pointer press on the page; false without one.
  bool begin_drag();
  void toggle_maximize();

  // Physical pixels.
  std::optional<Point> outer_position() const;
  std::optional<Size> outer_size() const;
  int scale() const;

  bool always_on_top() const { return always_on_top_; }
  void set_always_on_top(bool on);
  bool resizable() const { return resizable_; }
  bool focused() const;

  // Called by the shell when the window is destroyed.
  void forget_widgets();

  // Whether the close button asks the page first (see WindowOps::guard_close); a new document
  // starts without.
  bool close_guarded() const { return close_guarded_; }
  void set_close_guarded(bool on) { close_guarded_ = on; }

 private:
  static gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self);
  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer self);
  static void on_title_changed(GObject*, GParamSpec*, gpointer self);
  // What the page has consumed, sent by the program's web process extension.
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  void track_normal_geometry();
  GtkWidget* make_window_buttons();

  Shell& shell_;
  const std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<GtkPage> page_;
  std::string page_uri_;
  // The address of the load the host started and WebKit has not yet asked about.
  std::optional<std::string> pending_load_;
  GtkWidget* reload_question_ = nullptr;
  // Redrawn when the window is maximized or restored.
  GtkWidget* maximize_glyph_ = nullptr;
  bool resizable_ = true;
  bool always_on_top_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool painted_ = false;
  bool shown_once_ = false;
  bool close_guarded_ = false;
  // The title the window has while its page names none.
  std::string default_title_;
  // The geometry the window has when neither maximized nor full-screen.
  WindowGeometry normal_;
  // The last pointer press on the page, for drags.
  struct Press {
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> last_press_;
};

}  // namespace orvem::host::gtk
