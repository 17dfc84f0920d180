// What the back end sees of one web view (a page in a window): its window label, per-call channels
// and events pushed into the page. Implementations are thread-safe and keep messages of one web view
// in the order they were sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"

namespace orvem::host {

// A channel message: a JSON value, or raw bytes (terminal output, language-server messages).
using ChannelMessage = std::variant<Json, std::string>;

class WebView {
 public:
  virtual ~WebView() = default;
  // The label of the window that holds it ("main", "settings").
  virtual std::string label() const = 0;
  // False once the page released the channel, was reloaded or is gone.
  virtual bool send_channel(uint32_t channel_id, ChannelMessage message) = 0;
  // False when the page is gone.
  virtual bool emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace orvem::host
