// The web view's own floor: a GTK window with one web view set up like the program's (same settings,
// cache model, a scheme of its own marked secure, a script injected at document start, the window
// hidden until its page has rendered), showing the files of one folder. No code of the program is
// linked in, so what this costs is what no code of ours can remove.
//
//   bench_floor_probe FOLDER    serves FOLDER/index.html as probe://app/index.html
//
// The page posts "rendered" to the handler `probe` once its content is laid out; the window is shown then,
// and "first paint N ms after start" is printed on its first draw (the program prints the same). A
// message that begins with "result " is printed as it is (bench/window/renderers.mjs).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

std::string g_root;
GtkWidget* g_window = nullptr;
bool g_painted = false;

long ms_since_process_start() {
  FILE* f = std::fopen("/proc/self/stat", "r");
  if (!f) return -1;
  char buf[4096];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  p += 2;
  for (int field = 3; field < 22 && p; ++field) {
    p = std::strchr(p, ' ');
    if (p) ++p;
  }
  if (!p) return -1;
  const unsigned long long ticks = std::strtoull(p, nullptr, 10);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const long long started = static_cast<long long>(ticks) * 1000 / sysconf(_SC_CLK_TCK);
  return static_cast<long>(now.tv_sec * 1000LL + now.tv_nsec / 1000000 - started);
}

const char* mime_of(const std::string& path) {
  auto ends = [&](const char* s) {
    const size_t n = std::strlen(s);
    return path.size() >= n && path.compare(path.size() - n, n, s) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  return "application/octet-stream";
}

void on_scheme(WebKitURISchemeRequest* req, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(req);
  if (path.find("..") != std::string::npos) path = "/missing";
  gchar* data = nullptr;
  gsize len = 0;
  GError* error = nullptr;
  if (!g_file_get_contents((g_root + path).c_str(), &data, &len, &error)) {
    webkit_uri_scheme_request_finish_error(req, error);
    g_error_free(error);
    return;
  }
  GInputStream* in = g_memory_input_stream_new_from_data(data, static_cast<gssize>(len), g_free);
  webkit_uri_scheme_request_finish(req, in, static_cast<gint64>(len), mime_of(path));
  g_object_unref(in);
}

gboolean on_draw(GtkWidget* w, cairo_t*, gpointer) {
  if (!g_painted && gtk_widget_get_mapped(w)) {
    g_painted = true;
    std::printf("first paint of window main %ld ms after start\n", ms_since_process_start());
    std::fflush(stdout);
  }
  return FALSE;
}

// The page sends the time since its navigation started (performance.now()), printed beside the
// process's own clock so that the page's share of the start can be told from the host's.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  // A page that measures something prints it as it is.
  if (g_str_has_prefix(text, "result ")) {
    std::printf("%s\n", text);
    std::fflush(stdout);
    g_free(text);
    return;
  }
  gtk_widget_show(g_window);
  std::printf("page ready %s ms after the page started, %ld ms after start\n", text, ms_since_process_start());
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  gtk_init(&argc, &argv);
  // Software GL decides the renderer the same way the program does: the runner passes the same
  // environment to both (see run).

  const std::string data_dir = g_root + "/.data", cache_dir = g_root + "/.cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  webkit_web_context_register_uri_scheme(context, "probe", on_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "probe");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "probe");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new("window.__probe = { started: performance.now() };", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "probe");

  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(g_window), 800, 600);
  gtk_window_set_title(GTK_WINDOW(g_window), "probe");
  gtk_window_set_titlebar(GTK_WINDOW(g_window), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (const char* policy = std::getenv("PROBE_ACCELERATION_NEVER"); policy && *policy == '1') {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(g_window), view);
  gtk_widget_show(view);
  g_signal_connect_after(g_window, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "probe://app/index.html");
  gtk_main();
  return 0;
}
