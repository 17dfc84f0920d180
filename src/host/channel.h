// A per-call channel to the page that made the call ("__CHANNEL__:ID"). Copyable; any thread may send.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>

#include "host/webview.h"

namespace orvem::host {

class Channel {
 public:
  Channel() = default;
  Channel(uint32_t id, std::shared_ptr<WebView> webview) : id_(id), webview_(std::move(webview)) {}

  uint32_t id() const { return id_; }
  // False once the page released the channel.
  bool send(const Json& value) const { return webview_ && webview_->send_channel(id_, value); }
  bool send_bytes(std::string bytes) const { return webview_ && webview_->send_channel(id_, std::move(bytes)); }

 private:
  uint32_t id_ = 0;
  std::shared_ptr<WebView> webview_;
};

// Parses "__CHANNEL__:" followed by a decimal number that fits in 32 bits ("+" allowed before it).
std::optional<uint32_t> parse_channel_id(std::string_view text);

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace orvem::host
