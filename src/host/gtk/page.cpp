#include "host/gtk/page.h"

#include "core/log.h"
#include "core/json_parse.h"
#include "host/gtk/main_thread.h"
#include "host/gtk/quiet_trim.h"

namespace orvem::host::gtk {

namespace {
constexpr std::string_view kTarget = "orvem_lib::host::page";

// A string handed over to GLib, which frees it when the last holder lets go.
GBytes* bytes_of(std::string&& s) {
  auto* owned = new std::string(std::move(s));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

std::string_view view_of(GBytes* b) {
  gsize n = 0;
  const void* data = g_bytes_get_data(b, &n);
  return {static_cast<const char*>(data), n};
}

// A batch on its way to the page as a user message.
struct InFlight {
  std::shared_ptr<GtkPage> page;
  GBytes* entries;
  GBytes* bytes;
  ~InFlight() {
    g_bytes_unref(entries);
    g_bytes_unref(bytes);
  }
};
}  // namespace

GtkPage::GtkPage(std::string label, WebKitWebView* view, bool by_message)
    : label_(std::move(label)), view_(view), by_message_(by_message) {}

GtkPage::~GtkPage() = default;

SendResult GtkPage::send_channel(uint32_t channel_id, ChannelMessage message, const SendOptions& options) {
  PageOutbox::Admit admit;
  admit.extra_cost = options.extra_cost;
  if (options.latest_only) {
    admit.mode = PageOutbox::Admit::LatestOnly;
  } else if (on_main_thread()) {
    // The page's progress is reported through the main thread, so it never waits for it. A sender
    // there that asked for no limit is let through; the main thread does not produce floods.
    admit.mode = options.max_wait ? PageOutbox::Admit::Wait : PageOutbox::Admit::Always;
    admit.deadline = PageOutbox::Clock::now();
  } else if (options.max_wait) {
    admit.deadline = PageOutbox::Clock::now() + *options.max_wait;
  }
  const auto push = outbox_.push_channel(channel_id, std::move(message), admit);
  schedule_flush(push);
  switch (push) {
    case PageOutbox::Push::Closed:
      return SendResult::Closed;
    case PageOutbox::Push::Full:
      return SendResult::Full;
    default:
      return SendResult::Sent;
  }
}

bool GtkPage::emit(std::string_view event, const Json& payload) {
  const auto push = outbox_.push_event(event, payload);
  schedule_flush(push);
  return push != PageOutbox::Push::Closed;
}

bool GtkPage::send_reply(uint32_t call, bool ok, std::string_view body) {
  if (!view_ || !by_message_) return false;
  const auto push = outbox_.push_reply(call, ok, body);
  // Already on the main thread: no need to wait for another turn of its loop.
  if (push == PageOutbox::Push::NeedsFlush) flush();
  return push != PageOutbox::Push::Closed;
}

void GtkPage::page_progress(const Json& report) {
  if (outbox_.page_progress(report)) schedule_flush(PageOutbox::Push::NeedsFlush);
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
  // Two batches in flight at most: the next is on its way while the page runs the last, so the page
  // does not wait a round trip between batches; what is sent meanwhile joins a later batch, and a
  // page that is slow to take its messages slows the batches rather than piling them up.
  while (view_ && in_flight_ < kMaxInFlight && outbox_.take_batch(batch_, PageOutbox::kMaxBatchBytes)) {
    ++in_flight_;
    send_batch();
  }
}

void GtkPage::send_batch() {
  if (!by_message_) return evaluate(batch_.entries, batch_.bytes);
  auto* in_flight = new InFlight{shared_from_this(), bytes_of(std::move(batch_.entries)), bytes_of(std::move(batch_.bytes))};
  GVariant* params = g_variant_new("(@ay@ay)", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, in_flight->entries, TRUE),
                                   g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, in_flight->bytes, TRUE));
  webkit_web_view_send_message_to_page(view_, webkit_user_message_new("deliver", params), nullptr,
                                       &GtkPage::on_replied, in_flight);
}

void GtkPage::evaluate(std::string_view entries, std::string_view bytes) {
  PageOutbox::script_of(entries, bytes, script_);
  auto* self = new std::shared_ptr<GtkPage>(shared_from_this());
  // WebKit copies the script; the buffer is ours again when this returns.
  webkit_web_view_evaluate_javascript(view_, script_.data(), static_cast<gssize>(script_.size()), nullptr, nullptr,
                                      nullptr, &GtkPage::on_evaluated, self);
}

void GtkPage::on_replied(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<InFlight> in_flight(static_cast<InFlight*>(data));
  GtkPage& page = *in_flight->page;
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (reply) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    const char* report = params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING) ? g_variant_get_string(params, nullptr) : nullptr;
    page.delivered(report);
    g_object_unref(reply);
    return;
  }
  const bool unhandled = error->domain == WEBKIT_USER_MESSAGE_ERROR && error->code == WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE;
  if (unhandled && page.view_) {
    // The page's process has no extension (it failed to load): this batch and the next go as scripts.
    log::warn(kTarget, "the web process took no batch (" + std::string(error->message) +
                           "); delivering into window " + page.label_ + " by evaluated scripts");
    g_error_free(error);
    page.by_message_ = false;
    return page.evaluate(view_of(in_flight->entries), view_of(in_flight->bytes));
  }
  log::debug(kTarget, std::string("delivery into the page failed: ") + error->message);
  g_error_free(error);
  page.delivered(nullptr);
}

void GtkPage::on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<GtkPage>> self(static_cast<std::shared_ptr<GtkPage>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  char* report = nullptr;
  if (value) {
    if (jsc_value_is_array(value)) report = jsc_value_to_json(value, 0);
    g_object_unref(value);
  }
  if (error) {
    log::debug(kTarget, std::string("delivery into the page failed: ") + error->message);
    g_error_free(error);
  }
  (*self)->delivered(report);
  g_free(report);
}

void GtkPage::delivered(const char* report) {
  // Output and events the page took mean work on the heap as much as its calls do.
  heap_in_use();
  --in_flight_;
  outbox_.batch_done();
  // Channels the page no longer has, and messages it has consumed already.
  if (report && *report) {
    if (auto parsed = parse_json_bounded(report)) (void)outbox_.page_progress(*parsed);
  }
  flush();
}

}  // namespace orvem::host::gtk
