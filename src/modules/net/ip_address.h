// IP addresses as the provider-request rules see them: parsing of the literal forms a URL host may
// take, the canonical text of an address, and its class (public, private, local, metadata).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace orvem::net {

struct IpAddress {
  bool v6 = false;
  // IPv4 in the first four bytes.
  std::array<uint8_t, 16> bytes{};

  static IpAddress v4_from(uint32_t host_order);
  bool operator==(const IpAddress&) const = default;
};

enum class IpClass { Public = 0, Private = 1, Local = 2, Metadata = 3 };

std::string_view ip_class_name(IpClass c);

IpClass classify_ip(const IpAddress& ip);

// Dotted decimal, or the canonical IPv6 text (lower-case, the longest run of two or more zero
// groups compressed, no embedded IPv4 form), without brackets.
std::string to_string(const IpAddress& ip);

// An IPv6 address in its textual forms (embedded IPv4 tail allowed, no zone), without brackets.
std::optional<IpAddress> parse_ipv6(std::string_view text);

// How a URL host that may be an IPv4 address reads: not a number form (a name), an address, or an
// invalid number form (a host such as "1.2.3.256" that a URL must not carry).
struct Ipv4Host {
  enum Kind { Name, Address, Invalid } kind = Name;
  IpAddress address;
};
// The number forms of a URL host: one to four parts in decimal, octal (leading 0) or hex (0x),
// the last part filling the remaining bytes ("0x7f.1", "2130706433", "0177.0.0.1").
Ipv4Host parse_ipv4_host(std::string_view host);

// The address of a socket address of family AF_INET or AF_INET6.
std::optional<IpAddress> from_sockaddr(const struct sockaddr* sa);

}  // namespace orvem::net
