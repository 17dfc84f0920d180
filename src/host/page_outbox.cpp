#include "host/page_outbox.h"

#include "host/ipc_wire.h"

namespace orvem::host {

// Entries, as the page's deliver function reads them:
//   [0, channel, value]    a JSON channel message
//   [1, channel, "base64"] raw bytes, handed to the channel as a Uint8Array
//   [2, "event", payload]  a global event
PageOutbox::Push PageOutbox::push_channel(uint32_t channel_id, const ChannelMessage& message) {
  {
    std::lock_guard g(mu_);
    if (closed_ || released_.count(channel_id)) return Push::Closed;
  }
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

bool PageOutbox::take_script(std::string& script, size_t max_bytes) {
  // The script's value is what the page's deliver function returns: released channel ids, if any.
  static const std::string kHead =
      "window." + std::string(ipc::kDeliverFunction) + "&&window." + std::string(ipc::kDeliverFunction) + "([";
  static constexpr std::string_view kTail = "]);";
  std::lock_guard g(mu_);
  script.clear();
  if (entries_.empty() || closed_) {
    flushing_ = false;
    return false;
  }
  // Sized once: growing a multi-megabyte text step by step costs more than writing it.
  size_t n = 0, size = kHead.size() + kTail.size();
  for (const auto& e : entries_) {
    if (n > 0 && size + e.size() + 1 > max_bytes) break;
    size += e.size() + 1;
    ++n;
  }
  script.reserve(size);
  script += kHead;
  for (size_t i = 0; i < n; ++i) {
    if (i) script += ',';
    script += entries_.front();
    entries_.pop_front();
  }
  script += kTail;
  return true;
}

void PageOutbox::release_channel(uint32_t channel_id) {
  std::lock_guard g(mu_);
  released_.insert(channel_id);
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
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | uint32_t{in[i + 2]};
    o[0] = kDigits[(v >> 18) & 63];
    o[1] = kDigits[(v >> 12) & 63];
    o[2] = kDigits[(v >> 6) & 63];
    o[3] = kDigits[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
    o[0] = kDigits[(v >> 18) & 63];
    o[1] = kDigits[(v >> 12) & 63];
    if (rest == 2) o[2] = kDigits[(v >> 6) & 63];
  }
  return out;
}

}  // namespace orvem::host
