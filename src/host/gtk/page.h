// One document shown in a web view, as the back end sees it: channel messages and events go into it
// through its outbox and reach the page's deliver function in batches, in the order they were sent.
// A reload or a closed window ends the document: its object is closed and every later send fails,
// and the web view gets a new GtkPage for the next document. A channel the page let go fails its
// sends once a delivery has found it gone.
//
// The page reports what it has consumed: with the value of each batch it runs (messages whose
// handler finished at once), and with a call of its own for messages it finished later (a terminal's
// output once it is parsed). Until then they count against their channel's budget.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "host/page_outbox.h"
#include "host/webview.h"

namespace orvem::host::gtk {

class GtkPage : public WebView, public std::enable_shared_from_this<GtkPage> {
 public:
  // Largest script handed to the page in one evaluation.
  static constexpr size_t kMaxBatchBytes = 1 << 20;

  GtkPage(std::string label, WebKitWebView* view);
  ~GtkPage() override;

  std::string label() const override { return label_; }
  SendResult send_channel(uint32_t channel_id, ChannelMessage message, const SendOptions& options) override;
  bool emit(std::string_view event, const Json& payload) override;

  // Main thread: what the page reports it has consumed (see PageOutbox::page_progress).
  void page_progress(const Json& report);

  // Main thread: the document is gone; drops what is queued.
  void close();
  bool closed() const { return outbox_.closed(); }

 private:
  void schedule_flush(PageOutbox::Push push);
  void flush();  // main thread
  static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data);

  const std::string label_;
  WebKitWebView* view_;  // main thread only; null once closed
  PageOutbox outbox_;
  std::string script_;  // main thread: the batch buffer, kept between batches
};

}  // namespace orvem::host::gtk
