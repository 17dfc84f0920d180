// What the back end sees of one web view (a page in a window): its window label, per-call channels
// and events pushed into the page. Implementations are thread-safe and keep messages of one web view
// in the order they were sent.
//
// Flow control: each channel has a budget of bytes handed to the page but not yet consumed by it
// (the page reports consumption). A send over budget waits for the page to catch up, at most as long
// as the sender allows, and then reports Full; nothing between a producer and the page grows without
// bound. Events never wait: when too many are waiting for the page, the oldest are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"

namespace orvem::host {

// A channel message: a JSON value, or raw bytes (terminal output, language-server messages).
using ChannelMessage = std::variant<Json, std::string>;

enum class SendResult {
  Sent,    // handed on to the page
  Full,    // the page is behind: nothing was sent; the caller may try again
  Closed,  // the page released the channel, was reloaded or is gone
};

struct SendOptions {
  // How long a send over budget waits for room; none: until there is room or the channel is gone.
  // The main thread never waits (the page's progress goes through it).
  std::optional<std::chrono::milliseconds> max_wait;
  // For messages where only the latest counts (progress): replaces this channel's message that is
  // still waiting to go into the page, and never waits or fails for want of room.
  bool latest_only = false;
  // What the page's handling of the message costs beyond its size, counted against the channel's
  // budget like bytes (a terminal's output costs per line as well as per byte).
  size_t extra_cost = 0;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // The label of the window that holds it ("main", "settings").
  virtual std::string label() const = 0;
  virtual SendResult send_channel(uint32_t channel_id, ChannelMessage message, const SendOptions& options) = 0;
  // False when the page is gone.
  virtual bool emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace orvem::host
