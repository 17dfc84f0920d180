// A per-call channel to the page that made the call ("__CHANNEL__:ID"). Copyable; any thread may send,
// but a sender that may wait must not hold locks the page's progress depends on, nor run on the main
// thread (where sends never wait).
//
// Every send counts against the channel's budget of bytes the page has not consumed yet (see
// WebView): `send` and `send_bytes` wait for room as long as it takes, so a producer that is faster
// than the page is slowed to the page's pace; `try_send` waits at most a given time and then reports
// Full; `send_latest` is for progress, where a newer message replaces one the page has not got yet.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/webview.h"

namespace orvem::host {

class Channel {
 public:
  Channel() = default;
  Channel(uint32_t id, std::shared_ptr<WebView> webview) : id_(id), webview_(std::move(webview)) {}

  uint32_t id() const { return id_; }
  // False once the page released the channel or is gone.
  bool send(const Json& value) const { return deliver(value, {}) == SendResult::Sent; }
  bool send_bytes(std::string bytes, size_t extra_cost = 0) const {
    SendOptions options;
    options.extra_cost = extra_cost;
    return deliver(std::move(bytes), options) == SendResult::Sent;
  }
  SendResult try_send(ChannelMessage message, std::chrono::milliseconds max_wait) const {
    return deliver(std::move(message), SendOptions{max_wait, false});
  }
  bool send_latest(const Json& value) const {
    return deliver(value, SendOptions{std::nullopt, true}) == SendResult::Sent;
  }

 private:
  SendResult deliver(ChannelMessage message, const SendOptions& options) const {
    if (!webview_) return SendResult::Closed;
    return webview_->send_channel(id_, std::move(message), options);
  }

  uint32_t id_ = 0;
  std::shared_ptr<WebView> webview_;
};

// Parses "__CHANNEL__:" followed by a decimal number that fits in 32 bits ("+" allowed before it).
std::optional<uint32_t> parse_channel_id(std::string_view text);

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace orvem::host
