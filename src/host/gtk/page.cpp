#include "host/gtk/page.h"

#include "core/log.h"
#include "core/json_parse.h"
#include "host/gtk/main_thread.h"

namespace orvem::host::gtk {

namespace {
constexpr std::string_view kTarget = "orvem_lib::host::page";
}

GtkPage::GtkPage(std::string label, WebKitWebView* view) : label_(std::move(label)), view_(view) {}

GtkPage::~GtkPage() = default;

SendResult GtkPage::send_channel(uint32_t channel_id, ChannelMessage message, const SendOptions& options) {
  PageOutbox::Admit admit;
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
  const auto push = outbox_.push_channel(channel_id, message, admit);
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
  (*self)->outbox_.batch_done();
  if (value) {
    // Channels the page no longer has, and messages it has consumed already.
    if (jsc_value_is_array(value)) {
      if (char* text = jsc_value_to_json(value, 0)) {
        auto report = parse_json_bounded(text);
        g_free(text);
        if (report) (void)(*self)->outbox_.page_progress(*report);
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
