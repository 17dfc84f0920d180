// The program's web process extension. It takes the host's batches of channel messages and events as
// user messages (the entries as JSON text, see host/page_outbox.h, and the raw bytes inside the
// message or in memory shared with the host, see host/page_protocol.h) and hands them to the page's
// deliver function, which the bridge script defines, replying with what that function returns.
// Compared with evaluating a script that carries the bytes in base64, the page parses no source and
// the bytes are copied once, into the array the page gets.
//
// The other way, it gives the bridge script a function that sends what the page has consumed to the
// host as a user message ("progress"), far cheaper than the call the script makes otherwise. The
// function is set on the window of the app's own main frame only, before any script of the document
// runs, and the bridge takes it and removes it before the page's own scripts run.
//
// It acts only for a page whose document is of the app's origin. The origin and the names come from
// the host when the web process starts.
//
// The program gives WebKit this file only when it carries the program's own protocol (below; see
// host/page_protocol.h), so what the two send each other never needs a version check here.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "host/page_protocol.h"

#define ORVEM_TEXT_OF(x) #x
#define ORVEM_TEXT(x) ORVEM_TEXT_OF(x)

// Read by the program from the file, never looked up after loading: kept by "used".
extern "C" __attribute__((used, section(ORVEM_PAGE_PROTOCOL_SECTION))) const char orvem_page_protocol[] =
    ORVEM_TEXT(ORVEM_PAGE_PROTOCOL);

namespace {

WebKitWebExtension* g_extension = nullptr;
std::string g_origin;
std::string g_deliver;
std::string g_report;

// The origin followed by nothing, "/", "?" or "#" (as the host's own check, ipc::is_app_uri).
bool is_app_uri(std::string_view uri) {
  if (g_origin.empty() || uri.substr(0, g_origin.size()) != g_origin) return false;
  return uri.size() == g_origin.size() || std::string_view("/?#").find(uri[g_origin.size()]) != std::string_view::npos;
}

void reply(WebKitUserMessage* message, const char* report) {
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new(ORVEM_PAGE_MESSAGE_DELIVERED, g_variant_new_string(report)));
}

// `n` bytes at `offset` of the file that came with `message` into `to`.
bool read_shared(WebKitUserMessage* message, guint32 offset, gsize n, void* to) {
  GUnixFDList* list = webkit_user_message_get_fd_list(message);
  gint count = 0;
  const gint* fds = list ? g_unix_fd_list_peek_fds(list, &count) : nullptr;
  if (!fds || count < 1) return false;
  auto* at = static_cast<char*>(to);
  for (gsize done = 0; done < n;) {
    const ssize_t got = ::pread(fds[0], at + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<gsize>(got);
  }
  return true;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  const bool shared = std::strcmp(name, ORVEM_PAGE_MESSAGE_DELIVER_SHARED) == 0;
  if (!shared && std::strcmp(name, ORVEM_PAGE_MESSAGE_DELIVER) != 0) return FALSE;
  const char* uri = webkit_web_page_get_uri(page);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!uri || !is_app_uri(uri) || !params || !g_variant_is_of_type(params, G_VARIANT_TYPE(shared ? "(ayuu)" : "(ayay)"))) {
    reply(message, "");
    return TRUE;
  }
  GVariant* entries_v = g_variant_get_child_value(params, 0);
  gsize entries_size = 0;
  const void* entries_data = g_variant_get_fixed_array(entries_v, &entries_size, 1);
  GVariant* bytes_v = nullptr;
  const void* bytes_data = nullptr;
  gsize bytes_size = 0;
  guint32 offset = 0;
  if (shared) {
    guint32 length = 0;
    g_variant_get_child(params, 1, "u", &offset);
    g_variant_get_child(params, 2, "u", &length);
    bytes_size = length;
  } else {
    bytes_v = g_variant_get_child_value(params, 1);
    bytes_data = g_variant_get_fixed_array(bytes_v, &bytes_size, 1);
  }

  // The page's own frame, in the world its scripts run in; the app's pages are one frame.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  JSCValue* deliver = jsc_context_get_value(context, g_deliver.c_str());
  char* report = nullptr;
  bool undelivered = false;
  if (jsc_value_is_function(deliver)) {
    // Filled by a copy: WebKit refuses array buffers over memory it does not own in this process.
    JSCValue* bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, bytes_size);
    gsize length = 0;
    void* to = bytes_size ? jsc_value_typed_array_get_data(bytes, &length) : nullptr;
    if (shared) {
      undelivered = bytes_size && !read_shared(message, offset, bytes_size, to);
    } else if (bytes_size) {
      std::memcpy(to, bytes_data, bytes_size);
    }
    if (!undelivered) {
      GBytes* entries_bytes = g_bytes_new(entries_data, entries_size);
      JSCValue* entries = jsc_value_new_string_from_bytes(context, entries_bytes);
      g_bytes_unref(entries_bytes);
      JSCValue* result = jsc_value_function_call(deliver, JSC_TYPE_VALUE, entries, JSC_TYPE_VALUE, bytes, G_TYPE_NONE);
      if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
      if (result && jsc_value_is_array(result)) report = jsc_value_to_json(result, 0);
      if (result) g_object_unref(result);
      g_object_unref(entries);
    }
    g_object_unref(bytes);
  }
  g_object_unref(deliver);
  g_object_unref(context);
  if (bytes_v) g_variant_unref(bytes_v);
  g_variant_unref(entries_v);
  if (undelivered) {
    webkit_user_message_send_reply(message, webkit_user_message_new(ORVEM_PAGE_MESSAGE_UNDELIVERED, nullptr));
  } else {
    reply(message, report ? report : "");
  }
  g_free(report);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

// The page's report, [[released ids], [id, count, ...]] as JSON text, to the host; the page is found
// by its id, so a function that outlives its page sends nothing.
void report(const char* json, gpointer page_id) {
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
  if (!page || !json) return;
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(ORVEM_PAGE_MESSAGE_PROGRESS, g_variant_new_string(json)), nullptr,
                                       nullptr, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) || !uri || !is_app_uri(uri)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function(context, nullptr, G_CALLBACK(report),
                                        GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_NONE, 1,
                                        G_TYPE_STRING);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, g_report.c_str(), JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
  g_object_unref(global);
  g_object_unref(fn);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE("(sss)"))) return;
  const char* origin = nullptr;
  const char* deliver = nullptr;
  const char* report_name = nullptr;
  g_variant_get(data, "(&s&s&s)", &origin, &deliver, &report_name);
  g_extension = extension;
  g_origin = origin;
  g_deliver = deliver;
  g_report = report_name;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
