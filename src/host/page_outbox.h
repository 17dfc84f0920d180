// The messages waiting to go into one page: channel messages and events, kept in the order they were
// sent, from any thread. The host's main thread takes them in batches, so a burst of thousands of
// small messages costs the page a few calls instead of thousands.
//
// A batch is the entries as one JSON text and the raw bytes of its byte messages one after another;
// the page's deliver function takes the two (page_script.cpp). Each message is written as JSON on the
// sender's thread, so the main thread only joins texts, and raw bytes are never re-encoded on the way.
//
// Flow control lives here too. Every channel has a budget of bytes the page has been given (or that
// wait here for it) and has not reported consumed; a send that does not fit waits until the page
// reports progress, lets the channel go or is closed, or until the sender's deadline (then Full). A
// message larger than the whole budget goes alone, once nothing else of its channel is outstanding.
// Events have a budget of their own and never wait: past it, the oldest events not yet handed to the
// page are dropped.
//
// How a batch reaches the page is the shell's choice (host/gtk/page.h): as a user message to the web
// process's extension, the bytes as such, or as an evaluated script with the bytes in base64
// (script_of), which costs the page several times the CPU per byte (bench/transport/run).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"
#include "host/webview.h"

namespace orvem::host {

class PageOutbox {
 public:
  using Clock = std::chrono::steady_clock;

  // What one message costs besides its bytes, so that many tiny messages are bounded too.
  static constexpr size_t kMessageOverhead = 64;
  // Largest batch the shell hands to a page at once.
  static constexpr size_t kMaxBatchBytes = 512 * 1024;

  struct Budget {
    // Per channel, raw bytes or JSON text: room for eight of the largest batches. The page reports
    // what it has consumed a round trip through both processes' main loops before more can come; a
    // terminal parses 1 MiB in about 10 ms, less than that trip takes while the window is busy, so
    // with room for two batches it waited for output a third of the time under `cat`.
    size_t channel_bytes = 8 * kMaxBatchBytes;
    size_t event_bytes = 1 << 20;    // all events of the page together
  };

  enum class Push {
    Closed,        // the page or the channel is gone: nothing was queued
    Full,          // no room before the deadline: nothing was queued
    Queued,        // a flush is already on its way
    NeedsFlush,    // the caller must get a flush going
  };

  // How a channel message is let in.
  struct Admit {
    enum Mode {
      Wait,        // wait for room until `deadline` (none: no limit)
      LatestOnly,  // replace the channel's message that waits here; never waits
      Always,      // over budget or not (a sender that cannot wait)
    } mode = Wait;
    std::optional<Clock::time_point> deadline;
    size_t extra_cost = 0;  // counted against the channel's budget besides the message's size
  };

  PageOutbox() = default;
  explicit PageOutbox(Budget budget) : budget_(budget) {}

  // Raw bytes are moved into the queue, not copied.
  Push push_channel(uint32_t channel_id, ChannelMessage message, Admit admit);
  // Waits for room as long as it takes.
  Push push_channel(uint32_t channel_id, ChannelMessage message);
  Push push_event(std::string_view event, const Json& payload);
  // A command's reply (`body`, valid JSON text) for the page's call `call`. It is the answer to what
  // the page asked for, so it neither waits nor is ever dropped.
  Push push_reply(uint32_t call, bool ok, std::string_view body);

  // What the page's deliver function takes:
  //   entries  a JSON array: [0, channel, value] a JSON message, [1, channel, length] raw bytes (the
  //            next `length` of `bytes`), [2, "event", payload] a global event, [3, call, ok, value]
  //            the reply to the page's call (ok 1 or 0)
  //   bytes    the raw bytes of the byte messages, in order
  struct Batch {
    std::string entries;
    std::string bytes;
  };
  // The next batch of at most about `max_bytes` (never less than one message) in `batch` (whose
  // buffers the caller may keep from batch to batch), or false once the queue is empty; returning
  // false ends the flush, so the next push asks for a new one. The page's deliver function returns
  // what `page_progress` reads.
  bool take_batch(Batch& batch, size_t max_bytes);
  // The batch as one script that calls the page's deliver function, the bytes in base64.
  static void script_of(std::string_view entries, std::string_view bytes, std::string& script);
  // take_batch and script_of in one.
  std::optional<std::string> take_script(size_t max_bytes) {
    Batch b;
    if (!take_batch(b, max_bytes)) return std::nullopt;
    std::string s;
    script_of(b.entries, b.bytes, s);
    return s;
  }
  // The page has run the oldest batch taken and not yet done (batches are run in the order they
  // were taken): the events in it are done with.
  void batch_done();

  // The page has consumed the oldest `count` messages it was given on the channel. True when a
  // message held back until now is queued and a flush must be got going.
  bool consumed(uint32_t channel_id, size_t count);
  // What a page reports, as JSON: [[released channel ids], [channel, count, channel, count, ...]]
  // (either part may be missing). True when a flush must be got going.
  bool page_progress(const Json& report);

  // The page let this channel go: every later message on it is refused, and senders waiting on it
  // are told.
  void release_channel(uint32_t channel_id);
  // Drops what is queued; every later push is refused and every waiting sender is told.
  void close();
  bool closed() const;
  size_t queued() const;
  // Bytes (with the per-message overhead) counted against the channel's budget.
  size_t outstanding(uint32_t channel_id) const;
  size_t dropped_events() const;

 private:
  enum class Kind { Json, Bytes, Event, Reply };
  static bool is_channel(Kind k) { return k == Kind::Json || k == Kind::Bytes; }
  struct Entry {
    Kind kind;
    uint32_t channel;
    size_t cost;
    bool replaceable = false;  // a latest-only message
    std::string text;  // the entry as the page's deliver function reads it
    std::string bytes;  // raw bytes that go with it
  };
  struct Flow {
    std::deque<size_t> given;  // costs of the messages handed to the page, not yet consumed, oldest first
    size_t bytes = 0;          // given plus queued
    size_t queued = 0;         // messages of this channel in entries_
    std::optional<Entry> held; // a latest-only message waiting for room
    size_t waiting = 0;        // senders waiting for room
  };

  Push enqueue_locked(Entry entry);
  bool fits_locked(const Flow& flow, size_t cost) const;
  bool let_held_in_locked(Flow& flow);
  void forget_if_idle_locked(uint32_t channel_id);
  void drop_queued_locked(uint32_t channel_id);

  const Budget budget_{};
  mutable std::mutex mu_;
  std::condition_variable room_;
  std::deque<Entry> entries_;
  std::unordered_map<uint32_t, Flow> flows_;
  std::set<uint32_t> released_;
  size_t event_bytes_ = 0;        // events queued or in batches the page has not run yet
  std::deque<size_t> batch_events_;  // the part of event_bytes_ in each of those batches, oldest first
  size_t dropped_events_ = 0;
  bool flushing_ = false;
  bool closed_ = false;
};

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace orvem::host
