// The messages waiting to go into one page: channel messages and events, kept in the order they were
// sent, from any thread. The host's main thread takes them as scripts that each carry a batch, so a
// burst of thousands of small messages costs a few evaluations in the page instead of thousands.
//
// Each message is written as JSON on the sender's thread, so the main thread only joins texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"
#include "host/webview.h"

namespace orvem::host {

class PageOutbox {
 public:
  enum class Push {
    Closed,        // the page or the channel is gone: nothing was queued
    Queued,        // a flush is already on its way
    NeedsFlush,    // the caller must get a flush going
  };

  Push push_channel(uint32_t channel_id, const ChannelMessage& message);
  Push push_event(std::string_view event, const Json& payload);

  // The next batch as one script of at most about `max_bytes` (never less than one message) in
  // `script` (whose buffer the caller keeps from batch to batch), or false once the queue is empty;
  // returning false ends the flush, so the next push asks for a new one.
  bool take_script(std::string& script, size_t max_bytes);
  std::optional<std::string> take_script(size_t max_bytes) {
    std::string s;
    if (!take_script(s, max_bytes)) return std::nullopt;
    return s;
  }

  // The page let this channel go: every later message on it is refused.
  void release_channel(uint32_t channel_id);
  // Drops what is queued; every later push is refused.
  void close();
  bool closed() const;
  size_t queued() const;

 private:
  Push push(std::string entry);

  mutable std::mutex mu_;
  std::deque<std::string> entries_;
  std::set<uint32_t> released_;
  bool flushing_ = false;
  bool closed_ = false;
};

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace orvem::host
