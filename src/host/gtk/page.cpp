#include "host/gtk/page.h"

#include <gio/gunixfdlist.h>

#include <cstring>

#include "core/log.h"
#include "core/json_parse.h"
#include "host/gtk/main_thread.h"
#include "host/gtk/quiet_trim.h"
#include "host/page_protocol.h"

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

constexpr const char* kDeliver = ORVEM_PAGE_MESSAGE_DELIVER;
constexpr const char* kDeliverShared = ORVEM_PAGE_MESSAGE_DELIVER_SHARED;
constexpr const char* kUndelivered = ORVEM_PAGE_MESSAGE_UNDELIVERED;
// Raw bytes from this size on go through the page's shared slots; below it the message is small
// enough for WebKit to carry in its socket.
constexpr size_t kSharedMinBytes = 16 * 1024;
// A terminal's piece of output fits a slot, with room to spare.
constexpr size_t kSlotBytes = 1024 * 1024;
}  // namespace

// A batch on its way to the page as a user message: its bytes in the message, or in a slot.
struct GtkPage::InFlight {
  std::shared_ptr<GtkPage> page;
  GBytes* entries;
  GBytes* bytes = nullptr;
  std::optional<size_t> slot;
  // The bytes leave their slot for the message itself.
  void unshare() {
    bytes = bytes_of(std::string(page->slots_->bytes(*slot)));
    page->slots_->release(*slot);
    slot.reset();
  }
  ~InFlight() {
    if (slot) page->slots_->release(*slot);
    g_bytes_unref(entries);
    if (bytes) g_bytes_unref(bytes);
  }
};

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
  auto* in_flight = new InFlight{shared_from_this(), bytes_of(std::move(batch_.entries)), nullptr, std::nullopt};
  if (batch_.bytes.size() >= kSharedMinBytes && !shared_off_) {
    if (!slots_) {
      auto made = SharedSlots::create(kSlotBytes, kMaxInFlight);
      if (made) {
        slots_ = std::move(*made);
      } else {
        log::warn(kTarget, "no memory shared with the page of window " + label_ + " (" + made.error() +
                               "); its bytes go inside the messages");
        shared_off_ = true;
      }
    }
    if (slots_) in_flight->slot = slots_->put(batch_.bytes);
  }
  if (!in_flight->slot) in_flight->bytes = bytes_of(std::move(batch_.bytes));
  send_message(in_flight);
}

void GtkPage::send_message(InFlight* in_flight) {
  GVariant* entries = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, in_flight->entries, TRUE);
  WebKitUserMessage* message = nullptr;
  if (in_flight->slot) {
    const size_t slot = *in_flight->slot;
    GUnixFDList* fds = g_unix_fd_list_new();
    GError* error = nullptr;
    if (g_unix_fd_list_append(fds, slots_->reader_fd(), &error) >= 0) {
      GVariant* params = g_variant_new("(@ayuu)", entries, static_cast<guint32>(slots_->offset(slot)),
                                       static_cast<guint32>(slots_->bytes(slot).size()));
      message = webkit_user_message_new_with_fd_list(kDeliverShared, params, fds);
    } else {
      log::debug(kTarget, std::string("the shared bytes go inside the message: ") + error->message);
      g_error_free(error);
      in_flight->unshare();
    }
    g_object_unref(fds);
  }
  if (!message) {
    GVariant* params = g_variant_new("(@ay@ay)", entries, g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, in_flight->bytes, TRUE));
    message = webkit_user_message_new(kDeliver, params);
  }
  webkit_web_view_send_message_to_page(view_, message, nullptr, &GtkPage::on_replied, in_flight);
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
  const std::shared_ptr<GtkPage> self = in_flight->page;
  GtkPage& page = *self;
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (reply && in_flight->slot && std::strcmp(webkit_user_message_get_name(reply), kUndelivered) == 0 && page.view_) {
    // The page's process could not read the slot and delivered nothing: the batch goes again, its
    // bytes inside the message, and so do the page's later ones. A batch already on its way inside
    // its message comes before it; reading the file it was handed fails only when something is
    // badly wrong with that process, and losing the batch would be worse.
    g_object_unref(reply);
    log::warn(kTarget, "the web process could not read the bytes shared with window " + page.label_ +
                           "; they go inside the messages from now on");
    page.shared_off_ = true;
    in_flight->unshare();
    return page.send_message(in_flight.release());
  }
  if (reply) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    const char* report = params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING) ? g_variant_get_string(params, nullptr) : nullptr;
    in_flight.reset();  // the slot is free again before more is sent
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
    const std::string_view bytes = in_flight->slot ? page.slots_->bytes(*in_flight->slot) : view_of(in_flight->bytes);
    return page.evaluate(view_of(in_flight->entries), bytes);
  }
  log::debug(kTarget, std::string("delivery into the page failed: ") + error->message);
  g_error_free(error);
  in_flight.reset();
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
