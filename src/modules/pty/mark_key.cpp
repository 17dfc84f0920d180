/*
 * Creates a session's mark key from the kernel's random source and checks marks against it;
 * strip_mark_key parses a payload's key field and compares it with mark_keys_equal.
 */
#include "modules/pty/mark_key.h"

#include <sys/random.h>

#include <cerrno>

#include "core/os_error.h"

namespace orvem::pty {

Result<std::string> generate_mark_key() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may fill fewer bytes than asked or be interrupted, so the loop continues from where
  // it stopped.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err("mark key: " + last_os_error());
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0xf]);
  }
  return key;
}

bool mark_keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<std::string> strip_mark_key(std::string_view payload, std::string_view key) {
  if (key.empty()) return std::nullopt;
  // "133;X;" or "7;": what comes before the key field.
  size_t head;
  if (payload.starts_with("133;") && payload.size() >= 6 && payload[5] == ';') {
    head = 6;
  } else if (payload.starts_with("7;")) {
    head = 2;
  } else {
    return std::nullopt;
  }
  std::string_view field = payload.substr(head);
  if (!field.starts_with("k=")) return std::nullopt;
  field.remove_prefix(2);
  const size_t end = field.find(';');
  if (!mark_keys_equal(field.substr(0, end), key)) return std::nullopt;
  // Example: "133;C;k=K;ls" has head 6, so the payload up to the second ';' gives "133;C" and the
  // rest ";ls" follows; "7;k=K;url" becomes "7;url", and a key with nothing after it leaves just
  // "133;A".
  std::string out(payload.substr(0, head - 1));
  if (end != std::string_view::npos) out.append(field.substr(end));
  return out;
}

}  // namespace orvem::pty
