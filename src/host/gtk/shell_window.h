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

  void load(const std::string& uri);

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
