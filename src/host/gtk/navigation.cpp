// What a web view may load: the app's own pages in the top frame, nothing else. Links and window
// requests that leave the app go to the system's default handler instead.
#include <gio/gio.h>

#include "core/log.h"
#include "host/gtk/main_thread.h"
#include "host/gtk/shell.h"
#include "host/ipc_wire.h"

namespace orvem::host::gtk {

namespace {
constexpr std::string_view kTarget = "orvem_lib::host::navigation";

std::string scheme_of(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string s(uri.substr(0, colon));
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> uri(static_cast<std::string*>(data));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    log::warn(kTarget, "the system could not open " + *uri + ": " + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
  }
}
}  // namespace

void Shell::open_with_system(const std::string& uri) {
  // GIO finds the user's default handler and starts it directly: no shell reads the URI.
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, &launched, new std::string(uri));
}

void Shell::connect_view_signals(ShellWindow& w) {
  g_signal_connect(w.view(), "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  g_signal_connect(w.view(), "create", G_CALLBACK(&Shell::on_create), this);
  g_signal_connect(w.view(), "close", G_CALLBACK(&Shell::on_view_close), this);
  g_signal_connect(w.view(), "permission-request", G_CALLBACK(&Shell::on_permission), this);
  g_signal_connect(w.view(), "web-process-terminated", G_CALLBACK(&Shell::on_web_process_terminated), this);
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
  auto* self = static_cast<Shell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // No window of the app is ever made for a page's request; web and mail links go to the system.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string scheme = scheme_of(uri);
      if (scheme == "http" || scheme == "https" || scheme == "mailto") self->open_with_system(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (ipc::is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      const std::string scheme = scheme_of(uri);
      if (scheme == "mailto" || scheme == "tel") {
        if (webkit_navigation_action_is_user_gesture(action)) self->open_with_system(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // Frames inside a page may show what the page's policy lets them; a top-level document that
      // is not the app's is stopped when its response arrives (below).
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const char* uri = webkit_uri_response_get_uri(response);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision) &&
          !ipc::is_app_uri(uri ? uri : "")) {
        log::warn(kTarget, std::string("refused to leave the app for ") + (uri ? uri : "(none)"));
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

GtkWidget* Shell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // A script's window.open: no window of the app is made; web and mail links go to the system.
  auto* self = static_cast<Shell*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string scheme = scheme_of(uri ? uri : "");
  if (scheme == "http" || scheme == "https" || scheme == "mailto") self->open_with_system(uri);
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

gboolean Shell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (self->exiting_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
  ShellWindow* w = self->window_for_view(view);
  log::error(kTarget, "the page of window " + (w ? w->label() : std::string("?")) + " ended (" +
                          (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed") +
                          "); loading it again");
  webkit_web_view_reload(view);
  return TRUE;
}

}  // namespace orvem::host::gtk
