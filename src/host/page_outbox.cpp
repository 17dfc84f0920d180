#include "host/page_outbox.h"

#include "host/ipc_wire.h"

namespace orvem::host {

// Entries, as the page's deliver function reads them:
//   [0, channel, value]    a JSON channel message
//   [1, channel, "base64"] raw bytes, handed to the channel as a Uint8Array
//   [2, "event", payload]  a global event
PageOutbox::Push PageOutbox::push_channel(uint32_t channel_id, const ChannelMessage& message) {
  std::string entry;
  if (const Json* value = std::get_if<Json>(&message)) {
    entry = "[0," + std::to_string(channel_id) + "," + ipc::to_json_text(*value) + "]";
  } else {
    const std::string& bytes = std::get<std::string>(message);
    entry = "[1," + std::to_string(channel_id) + ",\"" + base64_encode(bytes) + "\"]";
  }
  return push(std::move(entry));
}

PageOutbox::Push PageOutbox::push_event(std::string_view event, const Json& payload) {
  return push("[2," + ipc::to_json_text(Json(std::string(event))) + "," + ipc::to_json_text(payload) + "]");
}

PageOutbox::Push PageOutbox::push(std::string entry) {
  std::lock_guard g(mu_);
  if (closed_) return Push::Closed;
  entries_.push_back(std::move(entry));
  if (flushing_) return Push::Queued;
  flushing_ = true;
  return Push::NeedsFlush;
}

std::optional<std::string> PageOutbox::take_script(size_t max_bytes) {
  std::lock_guard g(mu_);
  if (entries_.empty() || closed_) {
    flushing_ = false;
    return std::nullopt;
  }
  std::string script = "window." + std::string(ipc::kDeliverFunction) + "&&window." +
                       std::string(ipc::kDeliverFunction) + "([";
  bool first = true;
  while (!entries_.empty()) {
    std::string& e = entries_.front();
    if (!first && script.size() + e.size() + 3 > max_bytes) break;
    if (!first) script += ',';
    script += e;
    first = false;
    entries_.pop_front();
  }
  script += "]);";
  return script;
}

void PageOutbox::close() {
  std::lock_guard g(mu_);
  closed_ = true;
  entries_.clear();
}

bool PageOutbox::closed() const {
  std::lock_guard g(mu_);
  return closed_;
}

size_t PageOutbox::queued() const {
  std::lock_guard g(mu_);
  return entries_.size();
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                       (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) | uint32_t{static_cast<uint8_t>(bytes[i + 2])};
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace orvem::host
