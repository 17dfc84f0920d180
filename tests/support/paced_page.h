// A test page that behaves like the real one toward the back end: a send returns at once (the host's
// own outbox and its budgets decide when a sender must wait), and the page takes its batches and
// consumes each message at its own pace on a thread of its own: at a set rate, or not at all while
// paused. What it has consumed is recorded as by FakeWebView.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "host/page_outbox.h"
#include "support/fake_webview.h"

namespace orvem::testing {

class PacedPage : public FakeWebView {
 public:
  explicit PacedPage(host::PageOutbox::Budget budget = {}, std::string label = "main");
  ~PacedPage() override;

  host::SendResult send_channel(uint32_t channel_id, host::ChannelMessage message,
                                const host::SendOptions& options) override;
  bool emit(std::string_view event, const Json& payload) override;

  // Raw bytes consumed per second (0: as fast as it can).
  void set_rate(size_t bytes_per_second);
  // While `hold` returns true the page consumes nothing (a busy script); it is asked every few ms.
  void hold_while(std::function<bool()> hold);
  // The most a channel has had outstanding (handed over or waiting in the outbox, not consumed).
  size_t most_outstanding(uint32_t channel_id);
  // The page goes away: waiting senders are told, later sends fail.
  void close_page();

 private:
  void run();
  void note_outstanding(uint32_t channel_id);
  bool held();

  host::PageOutbox outbox_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool work_ = false;
  bool stop_ = false;
  size_t rate_ = 0;
  std::function<bool()> hold_;
  std::map<uint32_t, size_t> most_;
  std::thread thread_;
};

// Standard base64 (with or without padding) back to bytes.
std::string base64_decode(std::string_view text);

}  // namespace orvem::testing
