// A test page that behaves like the real one toward the back end. A send returns at once (the host's
// own outbox and its budgets decide when a sender must wait); the page itself is the host's real
// bridge script, run by node (page_host.mjs), which takes the batches as the program's web process
// extension hands them over, gives each message to its channel's handler and reports what was
// consumed, in each batch's value and by calls of its own, as the real page does. Its channels are
// made by the script's own Channel (new_channel); a paced one stands for a terminal, whose handler
// settles once the output is parsed: at a set rate, or not at all while the page is held (a busy
// script, which takes no batch either). What the channels got is recorded as by FakeWebView, events as
// they are handed to the page.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/process.h"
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
  uint32_t new_channel(bool paced) override;

  // Raw bytes a paced channel consumes per second (0: as fast as it can).
  void set_rate(size_t bytes_per_second);
  // While `hold` returns true the page runs nothing (a busy script); it is asked every few ms.
  void hold_while(std::function<bool()> hold);
  // What a channel has outstanding now (handed over or waiting in the outbox, not consumed), and the
  // most it has had.
  size_t outstanding(uint32_t channel_id) const { return outbox_.outstanding(channel_id); }
  size_t most_outstanding(uint32_t channel_id);
  // The most raw bytes a paced channel has had at the page, received but not yet parsed: what the
  // page itself holds, whatever the host believes it consumed.
  size_t most_unparsed(uint32_t channel_id);
  // The page goes away: waiting senders are told, later sends fail.
  void close_page();

 private:
  void send_frame(char type, std::string payload);
  void write_frames();
  void read_frames();
  void deliver_batches();
  void watch_hold();
  void note_outstanding(uint32_t channel_id);
  void wake_flusher();
  void answer_call(uint32_t call, std::string_view url, std::string_view body);

  host::PageOutbox outbox_;
  std::unique_ptr<proc::Child> node_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool work_ = false;                   // batches to take
  std::deque<std::string> outgoing_;    // frames for the page, written by one thread
  std::optional<std::string> result_;   // the value of the batch in flight
  std::optional<uint32_t> channel_made_;
  std::function<bool()> hold_;
  std::map<uint32_t, size_t> most_;
  std::map<uint32_t, size_t> unparsed_, most_unparsed_;

  std::thread writer_, reader_, flusher_, holder_;
};

// Standard base64 (with or without padding) back to bytes.
std::string base64_decode(std::string_view text);

}  // namespace orvem::testing
