#include "host/gtk/page.h"

#include "core/log.h"
#include "host/gtk/main_thread.h"

namespace orvem::host::gtk {

namespace {
constexpr std::string_view kTarget = "orvem_lib::host::page";
}

GtkPage::GtkPage(std::string label, WebKitWebView* view) : label_(std::move(label)), view_(view) {}

GtkPage::~GtkPage() = default;

bool GtkPage::send_channel(uint32_t channel_id, ChannelMessage message) {
  const auto push = outbox_.push_channel(channel_id, message);
  schedule_flush(push);
  return push != PageOutbox::Push::Closed;
}

bool GtkPage::emit(std::string_view event, const Json& payload) {
  const auto push = outbox_.push_event(event, payload);
  schedule_flush(push);
  return push != PageOutbox::Push::Closed;
}

void GtkPage::schedule_flush(PageOutbox::Push push) {
  if (push != PageOutbox::Push::NeedsFlush) return;
  std::weak_ptr<GtkPage> weak = weak_from_this();
  post_to_main([weak] {
    if (auto self = weak.lock()) self->flush();
  });
}

void GtkPage::close() {
  outbox_.close();
  view_ = nullptr;
}

void GtkPage::flush() {
  if (!view_) return;
  if (!outbox_.take_script(script_, kMaxBatchBytes)) return;
  // One evaluation in flight at a time: what is sent meanwhile joins the next batch, and a page that
  // is slow to take its messages slows the batches rather than piling up evaluations.
  auto* self = new std::shared_ptr<GtkPage>(shared_from_this());
  // WebKit copies the script; the buffer is ours again when this returns.
  webkit_web_view_evaluate_javascript(view_, script_.data(), static_cast<gssize>(script_.size()), nullptr, nullptr,
                                      nullptr, &GtkPage::on_evaluated, self);
}

void GtkPage::on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<GtkPage>> self(static_cast<std::shared_ptr<GtkPage>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    // Channels the page no longer has.
    if (jsc_value_is_array(value)) {
      JSCValue* length = jsc_value_object_get_property(value, "length");
      const int32_t n = jsc_value_to_int32(length);
      g_object_unref(length);
      for (int32_t i = 0; i < n; ++i) {
        JSCValue* id = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
        if (jsc_value_is_number(id)) (*self)->outbox_.release_channel(static_cast<uint32_t>(jsc_value_to_double(id)));
        g_object_unref(id);
      }
    }
    g_object_unref(value);
  }
  if (error) {
    log::debug(kTarget, std::string("delivery into the page failed: ") + error->message);
    g_error_free(error);
  }
  (*self)->flush();
}

}  // namespace orvem::host::gtk
