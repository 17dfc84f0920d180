/*
 * Makes and checks the per-run invoke key: sixteen bytes from getentropy are Z85-encoded into
 * twenty characters, and a presented key is compared byte by byte with every difference folded
 * together.
 */
#include "host/invoke_key.h"

#include <unistd.h>

#include <array>

#include "core/os_error.h"

namespace orvem::host {

namespace {
constexpr std::string_view kZ85Digits =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}  // namespace

std::string z85_encode(std::span<const uint8_t> bytes) {
  std::string out;
  // Five characters for each four bytes, so 16 bytes reserve 20.
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t v = (uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) | (uint32_t{bytes[i + 2]} << 8) |
                 uint32_t{bytes[i + 3]};
    char group[5];
    // Filling from the last digit back puts the most significant base-85 digit first.
    for (int d = 4; d >= 0; --d) {
      group[d] = kZ85Digits[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<std::string> make_invoke_key() {
  std::array<uint8_t, 16> raw{};
  if (::getentropy(raw.data(), raw.size()) != 0) return err(last_os_error());
  return z85_encode(raw);
}

bool invoke_key_matches(std::string_view expected, std::string_view presented) {
  // An empty expected key never matches, not even an empty one presented.
  if (expected.size() != presented.size() || expected.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i) diff |= static_cast<unsigned char>(expected[i] ^ presented[i]);
  return diff == 0;
}

}  // namespace orvem::host
