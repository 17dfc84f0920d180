// What a web view may load: the page the host put there, nothing else, and no menu of the web view's
// own. Links that leave the app are the page's to hand to the system opener (the opener facility).
#include "core/log.h"
#include "host/gtk/main_thread.h"
#include "host/gtk/shell.h"
#include "host/ipc_wire.h"

namespace orvem::host::gtk {

namespace {
constexpr std::string_view kTarget = "orvem_lib::host::navigation";

const char* kind_of(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return "a link";
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return "a form";
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return "a history move";
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return "a reload";
    default:
      return "a script or the web view";
  }
}

// An address from the page's content, cut short for the log.
std::string shown(std::string_view uri) {
  constexpr size_t kMax = 160;
  return uri.size() <= kMax ? std::string(uri) : std::string(uri.substr(0, kMax)) + "...";
}

gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Its Back, Reload and Open Link would act on the app itself; the page offers its own menus.
  return TRUE;
}
}  // namespace

void Shell::connect_view_signals(ShellWindow& w) {
  g_signal_connect(w.view(), "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  g_signal_connect(w.view(), "create", G_CALLBACK(&Shell::on_create), this);
  g_signal_connect(w.view(), "close", G_CALLBACK(&Shell::on_view_close), this);
  g_signal_connect(w.view(), "permission-request", G_CALLBACK(&Shell::on_permission), this);
  g_signal_connect(w.view(), "web-process-terminated", G_CALLBACK(&Shell::on_web_process_terminated), this);
  g_signal_connect(w.view(), "context-menu", G_CALLBACK(&no_context_menu), nullptr);
}

gboolean Shell::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
  auto* self = static_cast<Shell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // No window of the app is ever made for a page's request, and nothing is opened for it: links
      // leave the app only through the page's own click handling, on a person's click.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Only the loads the host starts itself go ahead. Whatever else would navigate (a link, a form,
      // a reload or history move, a script's location, a scheme nobody handles) would end the
      // terminals and unsaved work, or put somebody else's page or an error page in the window. A
      // frame's navigation looks the same to the host as the window's own, so frames load nothing
      // either; the interface shows none.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string uri = raw ? raw : "";
      ShellWindow* w = self->window_for_view(view);
      if (w && w->take_load(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      log::warn(kTarget, std::string("refused ") + kind_of(webkit_navigation_action_get_navigation_type(action)) +
                             " navigating window " + (w ? w->label() : std::string("?")) + " to " + shown(uri));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const char* uri = webkit_uri_response_get_uri(response);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision) &&
          !ipc::is_app_uri(uri ? uri : "")) {
        log::warn(kTarget, std::string("refused to leave the app for ") + (uri ? shown(uri) : "(none)"));
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (!webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
        // The app downloads nothing through its web views.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* Shell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // A script's window.open: no window of the app is made and nothing is opened.
  return nullptr;
}

void Shell::on_view_close(WebKitWebView* view, gpointer data) {
  // The page (or an automation session ending) asked to close: the same as the window's close button,
  // except that nobody is asked about running programs.
  auto* self = static_cast<Shell*>(data);
  ShellWindow* w = self->window_for_view(view);
  if (!w) return;
  // After WebKit has finished with the request that led here (an automation session waits for its
  // answer before the window goes).
  const std::string label = w->label();
  post_to_main([self, label] {
    ShellWindow* still = self->window(label);
    if (!still) return;
    self->close_unasked_ = label;
    gtk_window_close(still->window());
  });
}

gboolean Shell::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // The app's own pages may use the clipboard (paste into a terminal); everything else is refused.
  const char* uri = webkit_web_view_get_uri(view);
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && ipc::is_app_uri(uri ? uri : "")) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace orvem::host::gtk
