/*
 * Parses a channel id: the prefix, an optional plus sign, then decimal digits that fit in 32 bits.
 */
#include "host/channel.h"

#include <optional>

namespace orvem::host {

std::optional<uint32_t> parse_channel_id(std::string_view text) {
  if (text.substr(0, kChannelPrefix.size()) != kChannelPrefix) return std::nullopt;
  std::string_view digits = text.substr(kChannelPrefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the uint64_t never overflows; 4294967296 fails at its last
    // digit.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace orvem::host
