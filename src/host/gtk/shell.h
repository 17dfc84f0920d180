// The application shell on GTK 3 and WebKitGTK: the windows and their web views, the app's own URI
// scheme (embedded assets and command calls), the asset protocol, the facilities, the event loop
// and the exit. Everything here runs on the main thread unless a method says otherwise.
//
// Built in the order start-up needs: a ShellBuilder takes the facilities, the set-up step and the
// command dispatcher, then build() opens the display and makes the Shell, and run() gives the main
// thread to the loop until the main window closes, a facility asks to exit, or SIGTERM/SIGINT.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "core/result.h"
#include "host/app.h"
#include "host/call_order.h"
#include "host/facilities.h"
#include "host/facility_store.h"
#include "host/gtk/shell_window.h"
#include "host/window_ops.h"
#include "host/window_state.h"

namespace orvem::host::gtk {

struct ShellOptions {
  // Lets WebKitWebDriver drive the main window's view and enables the test-only commands. Set only
  // by the command-line switch --automation.
  bool automation = false;
  // Tests only, and only together with `automation`: a feed and a key the updater uses in place of
  // the build's, over plain http to the loopback (--automation-update-feed=URL,
  // --automation-update-key=BASE64). A page has no way to set them.
  std::string test_update_feed;
  std::string test_update_key;
};

// Test-only commands of the host (automation only); true when the name was one of them.
using HostCommands = std::function<bool(App&, Request&)>;

// What loading a window's page again would end, as the words of a question to the person (empty
// when nothing would be lost). Asked before the program loads a page again by itself.
using ReloadCost = std::function<std::string(std::string_view window)>;

class Shell : public WindowOps {
 public:
  Shell(std::shared_ptr<App> app, app::AppContext ctx, ShellOptions opts, std::string invoke_key);
  ~Shell() override;

  App& app() { return *app_; }
  const app::AppContext& context() const { return ctx_; }
  const ShellOptions& options() const { return opts_; }
  FacilityRouter& router() { return router_; }
  CallRoutes& routes() { return routes_; }
  StoreSet& stores() { return *stores_; }
  WebKitWebContext* web_context() const { return web_context_; }
  // Whether the web processes load the program's extension (channel messages go to it).
  bool page_extension() const { return page_extension_; }
  const std::string& page_delivery() const { return page_delivery_; }
  // An extension was found but is of another protocol than the program's (or unreadable).
  bool page_extension_refused() const { return page_extension_refused_; }

  ShellWindow* window(std::string_view label);
  std::vector<ShellWindow*> windows();
  ShellWindow* window_for_view(WebKitWebView* view);

  // Runs the set-up step at the loop's start, then the loop. On its end: window geometry saved,
  // stores written, `on_exit` (the exit event), windows closed. The exit status, and whether the
  // program is to start again.
  struct Outcome {
    int status = 0;
    bool restart = false;
  };
  Outcome run(std::function<void(App&)> on_exit);
  void set_setup(std::function<Status(Shell&)> setup) { setup_ = std::move(setup); }
  // Ends the loop (any thread).
  void request_exit(int status, bool restart = false);

  // Window-state facility: saves every window's geometry now.
  void save_window_states();
  // Restores a window's saved geometry (the parts in `flags`).
  void restore_window_state(ShellWindow& w, uint32_t flags);

  // Called by ShellWindow.
  void window_destroyed(ShellWindow& w);
  void page_replaced(const std::shared_ptr<GtkPage>& old_page, const std::shared_ptr<GtkPage>& new_page);
  WebKitUserContentManager* content_manager() const { return content_manager_; }
  void set_host_commands(HostCommands commands);
  void set_reload_cost(ReloadCost cost) { reload_cost_ = std::move(cost); }
  // Automation only: when each call arrived (microseconds on the monotonic clock), for measuring
  // round trips with a finer clock than the page has. Taking them clears them.
  std::vector<int64_t> take_call_times();

  // WindowOps (any thread).
  bool exists(std::string_view label) override;
  Status create(const WindowParams& params) override;
  std::optional<Point> outer_position(std::string_view label) override;
  std::optional<Size> outer_size(std::string_view label) override;
  Status set_outer_position(std::string_view label, Point p) override;
  Status center(std::string_view label) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Status destroy(std::string_view label) override;
  Result<std::optional<std::string>> selection_text(bool primary) override;
  Status set_primary_text(std::string text) override;
  Status guard_close(std::string_view label, bool on) override;

 private:
  Status create_on_main(const WindowParams& params);
  void make_web_context();
  // Finds the program's web process extension of its own protocol (host/page_extension.h) and has the
  // web context load it.
  void use_page_extension();
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer self);
  void handle_call(WebKitURISchemeRequest* request, ShellWindow* w);
  void serve_asset(WebKitURISchemeRequest* request);
  void connect_view_signals(ShellWindow& w);
  void connect_window_signals(ShellWindow& w);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* req, gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer self);
  void close_main_window_companions();
  // After a window's web process ended: loads its page again, first asking while that would end work.
  void recover_page(ShellWindow& w);
  void ask_before_reload(ShellWindow& w, const std::string& cost);
  static gboolean on_recheck_reload(gpointer data);
  static void on_reload_answer(GtkDialog* dialog, gint response, gpointer data);
  std::vector<ScreenRect> screens() const;
  WindowStates& saved_states();

  std::shared_ptr<App> app_;
  app::AppContext ctx_;
  ShellOptions opts_;
  std::string invoke_key_;
  FacilityRouter router_;
  CallRoutes routes_;
  HostCommands host_commands_;
  ReloadCost reload_cost_;
  std::function<Status(Shell&)> setup_;
  std::shared_ptr<StoreSet> stores_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  bool page_extension_ = false;
  bool page_extension_refused_ = false;
  std::string page_delivery_;  // how channel messages reach the pages, for the log
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  std::optional<WindowStates> saved_states_;
  GMainLoop* loop_ = nullptr;
  Outcome outcome_;
  bool exiting_ = false;
  // The window whose next close is not the user's (an automation session ending): it closes unasked.
  std::string close_unasked_;
  std::vector<int64_t> call_times_;  // main thread
  CallOrder call_order_;             // main thread
  friend class Automation;
};

// The order start-up builds the shell in.
class ShellBuilder {
 public:
  using Install = std::function<void(Shell&)>;

  explicit ShellBuilder(ShellOptions opts);
  App& app() { return *app_; }
  // A facility, installed when the shell is built, in the order added.
  void facility(std::string name, Install install);
  // The step that creates the main window, run once the loop has started.
  void setup(std::function<Status(Shell&)> step);
  void dispatcher(std::function<bool(App&, Request&&)> dispatcher);
  // Opens the display and makes the shell; the error names what failed.
  Result<std::unique_ptr<Shell>> build(app::AppContext ctx);

 private:
  ShellOptions opts_;
  std::shared_ptr<App> app_;
  std::string invoke_key_;
  std::vector<std::pair<std::string, Install>> facilities_;
  std::function<Status(Shell&)> setup_;
  std::function<bool(App&, Request&&)> dispatcher_;
};

// The nine facilities start-up adds, in their order: process, updater, window-state, autostart,
// store, os, notification, log, opener.
std::vector<std::pair<std::string, ShellBuilder::Install>> standard_facilities();

// Facilities of the shell itself, always present: app, event, path, window, webview, and the
// commands that are granted but not built yet.
void install_core_facilities(Shell& shell);

// Every granted facility command that no facility installed: rejected as not available yet.
void add_unbuilt_commands(Shell& shell);

// Automation: the WebDriver session's hooks and the test-only commands.
void enable_automation(Shell& shell);

}  // namespace orvem::host::gtk
