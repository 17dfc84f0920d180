// One document shown in a web view, as the back end sees it: channel messages and events go into it
// through its outbox and reach the page's deliver function in batches, in the order they were sent.
// A reload or a closed window ends the document: its object is closed and every later send fails,
// and the web view gets a new GtkPage for the next document. A channel the page let go fails its
// sends once a delivery has found it gone.
//
// A batch goes as a user message to the program's web process extension (web_process/), which hands
// the entries and the raw bytes to the deliver function; a batch of many bytes leaves them in a slot
// of memory shared with the page's process (host/shared_slots.h) and the message names the slot.
// Without the extension, or once a message finds none in the page's process, a batch goes as an
// evaluated script with the bytes in base64, which costs the page several times the CPU per byte.
// Two batches are in flight at most.
//
// The page reports what it has consumed: with the value of each batch it runs (messages whose
// handler finished at once), and with a call of its own for messages it finished later (a terminal's
// output once it is parsed). Until then they count against their channel's budget.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "host/page_outbox.h"
#include "host/shared_slots.h"
#include "host/webview.h"

namespace orvem::host::gtk {

class GtkPage : public WebView, public std::enable_shared_from_this<GtkPage> {
 public:
  // `by_message`: the web context loads the program's web process extension.
  GtkPage(std::string label, WebKitWebView* view, bool by_message);
  ~GtkPage() override;

  std::string label() const override { return label_; }
  SendResult send_channel(uint32_t channel_id, ChannelMessage message, const SendOptions& options) override;
  bool emit(std::string_view event, const Json& payload) override;

  // Main thread: a command's reply to the page's call `call`, through the batches rather than the
  // call's own response, whose body WebKit carries to the page in small pieces. False when this page
  // takes no batches as user messages; the reply then goes the usual way.
  bool send_reply(uint32_t call, bool ok, std::string_view body);

  // Main thread: what the page reports it has consumed (see PageOutbox::page_progress).
  void page_progress(const Json& report);

  // Main thread: the document is gone; drops what is queued.
  void close();
  bool closed() const { return outbox_.closed(); }

 private:
  void schedule_flush(PageOutbox::Push push);
  void flush();       // main thread
  struct InFlight;
  void send_batch();  // main thread: batch_ to the page
  void send_message(InFlight* in_flight);  // main thread; the message owns `in_flight`
  void evaluate(std::string_view entries, std::string_view bytes);
  // Main thread: the page has run the batch in flight and returned `report` (JSON text, or none).
  void delivered(const char* report);
  static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data);
  static void on_replied(GObject* source, GAsyncResult* result, gpointer data);

  const std::string label_;
  WebKitWebView* view_;  // main thread only; null once closed
  bool by_message_;      // main thread
  bool shared_off_ = false;               // main thread: bytes go inside the messages
  std::unique_ptr<SharedSlots> slots_;    // main thread: made for the first batch of many bytes
  static constexpr int kMaxInFlight = 2;
  int in_flight_ = 0;    // main thread: batches the page has not answered yet
  PageOutbox outbox_;
  PageOutbox::Batch batch_;  // main thread: the batch buffers, kept between batches
  std::string script_;       // main thread: likewise, for scripts
};

}  // namespace orvem::host::gtk
