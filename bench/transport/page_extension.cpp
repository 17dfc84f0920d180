// Loaded into the probe's web process (bench_transport_probe message): takes the UI process's user
// messages "bytes" (a byte array) and hands each to the page's take() as a Uint8Array. The array is
// filled by a copy: WebKit refuses array buffers over memory it does not own in the web process.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace {

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), "bytes") != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  gsize size = 0;
  const void* data = params ? g_variant_get_fixed_array(params, &size, 1) : nullptr;
  // Deprecated for pages whose frames live in other processes; the probe's page has one frame.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  JSCContext* context = webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
#pragma GCC diagnostic pop
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  gsize length = 0;
  if (size) std::memcpy(jsc_value_typed_array_get_data(array, &length), data, size);
  JSCValue* take = jsc_context_get_value(context, "take");
  JSCValue* result = jsc_value_function_call(take, JSC_TYPE_VALUE, array, G_TYPE_NONE);
  g_object_unref(result);
  g_object_unref(take);
  g_object_unref(array);
  g_object_unref(context);
  webkit_user_message_send_reply(message, webkit_user_message_new("taken", nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
