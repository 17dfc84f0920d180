/*
 * Converts IP addresses between bytes, text and socket addresses, and sorts each into one of four
 * classes ordered by severity. IPv4 is classified by prefix tests on its 32-bit value. IPv6 is
 * first checked for forms that embed an IPv4 address, which take that address's class, and only
 * then for its own ranges. The URL host parsers take unbracketed IPv6 text and every dotted or
 * single-number IPv4 form, and tell a name from a malformed number.
 */
#include "modules/net/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace orvem::net {

// Splits a host-order value most significant byte first, so 0x7F000001 gives 127, 0, 0, 1; the
// other twelve bytes stay zero.
IpAddress IpAddress::v4_from(uint32_t h) {
  IpAddress a;
  a.bytes[0] = static_cast<uint8_t>(h >> 24);
  a.bytes[1] = static_cast<uint8_t>(h >> 16);
  a.bytes[2] = static_cast<uint8_t>(h >> 8);
  a.bytes[3] = static_cast<uint8_t>(h);
  return a;
}

std::string_view ip_class_name(IpClass c) {
  switch (c) {
    case IpClass::Public: return "Public";
    case IpClass::Private: return "Private";
    case IpClass::Local: return "Local";
    case IpClass::Metadata: return "Metadata";
  }
  return "?";
}

namespace {

uint32_t v4_value(const uint8_t* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

bool in_v4(uint32_t a, uint32_t net, int prefix) {
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return (a & mask) == net;
}

constexpr uint32_t ip4(int a, int b, int c, int d) {
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}

// Tests run from the most severe class down and the first match wins; an address in no listed
// range is Public.
IpClass classify_v4(uint32_t a) {
  if (in_v4(a, ip4(169, 254, 0, 0), 16)) return IpClass::Metadata;
  if (in_v4(a, ip4(224, 0, 0, 0), 4)) return IpClass::Local;
  if (in_v4(a, ip4(0, 0, 0, 0), 8)) return IpClass::Local;
  if (a == ip4(255, 255, 255, 255)) return IpClass::Local;
  if (in_v4(a, ip4(127, 0, 0, 0), 8)) return IpClass::Local;
  if (in_v4(a, ip4(10, 0, 0, 0), 8)) return IpClass::Private;
  if (in_v4(a, ip4(100, 64, 0, 0), 10)) return IpClass::Private;
  if (in_v4(a, ip4(172, 16, 0, 0), 12)) return IpClass::Private;
  if (in_v4(a, ip4(192, 168, 0, 0), 16)) return IpClass::Private;
  if (in_v4(a, ip4(198, 18, 0, 0), 15)) return IpClass::Private;
  return IpClass::Public;
}

// A net shorter than sixteen bytes is zero-padded, so an empty list with prefix 120 asks whether
// the first fifteen bytes are zero. Each byte is compared under a mask of its covered bits: for
// prefix 10 the first byte uses 0xFF and the second 0xC0.
bool in_v6(const std::array<uint8_t, 16>& b, std::initializer_list<uint8_t> net, int prefix) {
  std::array<uint8_t, 16> n{};
  std::copy(net.begin(), net.end(), n.begin());
  for (int bit = 0; bit < prefix; bit += 8) {
    const int take = std::min(8, prefix - bit);
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - take));
    if ((b[bit / 8] & mask) != (n[bit / 8] & mask)) return false;
  }
  return true;
}

// The enumerators rise with severity, so the larger value is the worse class.
IpClass worse(IpClass a, IpClass b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

// The local-use NAT64 prefix 64:ff9b:1::/48 may be cut at /48, /56, /64 or /96 by whoever runs the
// translator, and each length puts the IPv4 address at other bits (RFC 6052), skipping bits 64-71.
// Every reading the address is well formed for counts, and the worst of them decides.
IpClass classify_local_nat64(const std::array<uint8_t, 16>& b) {
  struct Layout {
    std::array<int, 4> at;  // byte index of each IPv4 byte
    int suffix_from;        // bytes from here to the end must be zero
  };
  static constexpr Layout kLayouts[] = {
      {{6, 7, 9, 10}, 11},  // /48
      {{7, 9, 10, 11}, 12},  // /56
      {{9, 10, 11, 12}, 13},  // /64
  };
  const uint8_t last[4] = {b[12], b[13], b[14], b[15]};  // /96: always a reading
  IpClass c = classify_v4(v4_value(last));
  if (b[8] != 0) return c;  // bits 64-71 are zero in every shorter layout
  for (const Layout& l : kLayouts) {
    bool zero_suffix = true;
    for (int i = l.suffix_from; i < 16; ++i) zero_suffix = zero_suffix && b[i] == 0;
    if (!zero_suffix) continue;
    const uint8_t v4[4] = {b[l.at[0]], b[l.at[1]], b[l.at[2]], b[l.at[3]]};
    c = worse(c, classify_v4(v4_value(v4)));
  }
  return c;
}

}  // namespace

IpClass classify_ip(const IpAddress& ip) {
  if (!ip.v6) return classify_v4(v4_value(ip.bytes.data()));
  const auto& b = ip.bytes;
  // Addresses that carry an IPv4 address reach it, so they are what it is: IPv4-mapped, NAT64
  // (the well-known prefix and the local-use one), 6to4 and the IPv4-compatible form.
  if (in_v6(b, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 96)) return classify_v4(v4_value(b.data() + 12));
  if (in_v6(b, {0x00, 0x64, 0xFF, 0x9B}, 96)) return classify_v4(v4_value(b.data() + 12));
  if (in_v6(b, {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01}, 48)) return classify_local_nat64(b);
  // 6to4 carries the IPv4 address in bytes 2 to 5, right after the prefix: 2002:7f00:1:: reads as
  // 127.0.0.1.
  if (in_v6(b, {0x20, 0x02}, 16)) return classify_v4(v4_value(b.data() + 2));
  const bool zero_head = in_v6(b, {}, 120);
  // The unspecified address and ::1 are Local; any other address with ninety-six zero bits in
  // front is read below as embedded IPv4, so ::a00:1 is classed as 10.0.0.1.
  if (zero_head && (b[15] == 0 || b[15] == 1)) return IpClass::Local;
  if (in_v6(b, {}, 96)) return classify_v4(v4_value(b.data() + 12));
  // Every address with first byte 0xFF is Local; fe80::/10 is classed as Metadata, and fc00::/7 as
  // Private.
  if (b[0] == 0xFF) return IpClass::Local;
  if (in_v6(b, {0xFD, 0x00, 0x0E, 0xC2}, 32)) return IpClass::Metadata;
  if (in_v6(b, {0xFE, 0x80}, 10)) return IpClass::Metadata;
  if (in_v6(b, {0xFC}, 7)) return IpClass::Private;
  return IpClass::Public;
}

std::string to_string(const IpAddress& ip) {
  if (!ip.v6) {
    const auto& b = ip.bytes;
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
  }
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>((ip.bytes[2 * i] << 8) | ip.bytes[2 * i + 1]);
  // The first longest run of zero groups, when it spans at least two groups.
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    // A leading run writes "::", a later one adds a single colon after the preceding group's own,
    // and the run is skipped. 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1, the first of two
    // equal runs being taken.
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out;
}

std::optional<IpAddress> parse_ipv6(std::string_view text) {
  // A '%' marks a zone, which is refused; 45 characters is the longest text form. The copy gives
  // inet_pton the terminating NUL it needs.
  if (text.empty() || text.size() > 45 || text.find('%') != std::string_view::npos) return std::nullopt;
  const std::string s(text);
  IpAddress a;
  a.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
  return a;
}

namespace {

// One part of a number-form host; none when it is not a number in its radix.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // A leading 0 means octal and 0x hex; "0" alone stays decimal. A digit outside the radix, as in
  // "08", makes the part invalid.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;  // "0x" alone is zero
  uint64_t v = 0;
  for (char c : part) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (d >= radix) return std::nullopt;
    // The cap stops wrapping while still exceeding every limit parse_ipv4_host applies, the
    // largest being 2^32.
    v = v * radix + d;
    if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // saturate: only "too large" matters
  }
  return v;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_hex_number(std::string_view s) {
  if (s.size() < 2 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  for (char c : s.substr(2)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

Ipv4Host parse_ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A single trailing dot is dropped, as in "1.2.3.4."; an empty host leaves one empty part, which
  // is no number, so it reads as a name.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  // Only a host whose last label is a number is an address at all; anything else is a name.
  const std::string_view last = parts.back();
  if (!all_digits(last) && !is_hex_number(last)) return {};
  // From here the host is a number form, so a bad part makes it Invalid rather than a name:
  // "1.x.3.4" is Invalid, "1.2.3.x" a name.
  Ipv4Host invalid{Ipv4Host::Invalid, {}};
  if (parts.size() > 4) return invalid;
  std::vector<uint64_t> nums;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return invalid;
    nums.push_back(*n);
  }
  for (size_t i = 0; i + 1 < nums.size(); ++i) {
    if (nums[i] > 255) return invalid;
  }
  const uint64_t limit = uint64_t{1} << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return invalid;
  uint64_t v = nums.back();
  for (size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return {Ipv4Host::Address, IpAddress::v4_from(static_cast<uint32_t>(v))};
}

std::optional<IpAddress> from_sockaddr(const struct sockaddr* sa) {
  if (!sa) return std::nullopt;
  IpAddress a;
  if (sa->sa_family == AF_INET) {
    sockaddr_in in;
    memcpy(&in, sa, sizeof in);
    memcpy(a.bytes.data(), &in.sin_addr, 4);
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    memcpy(&in6, sa, sizeof in6);
    a.v6 = true;
    memcpy(a.bytes.data(), &in6.sin6_addr, 16);
    return a;
  }
  return std::nullopt;
}

}  // namespace orvem::net
