// URLs of provider requests. A URL is parsed by libcurl's parser after the clean-up a browser does
// (surrounding blanks, tabs and newlines, backslashes and any number of slashes after "http:"), and
// its host is normalised the way a browser's URL parser leaves it: lower case, international names in
// their ASCII form, IPv4 in dotted decimal whatever number form it was written in, IPv6 canonical.
// What is checked is then exactly what the client is handed: `href` is rebuilt from the parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "modules/net/ip_address.h"

namespace orvem::net {

struct AiUrl {
  std::string scheme;  // lower case
  // Normalised host; an IPv6 address between brackets; empty for a URL without one.
  std::string host;
  std::optional<IpAddress> ip;  // when the host is an address
  std::optional<uint16_t> port;  // an explicit port other than the scheme's default
  bool has_userinfo = false;
  std::string path_query;  // "/path?query", percent-encoded where needed; no fragment
  std::string href;        // scheme://host[:port]/path?query

  bool is_http() const { return scheme == "http" || scheme == "https"; }
  uint16_t port_or_default() const;
  // The host as the resolver takes it (without brackets).
  std::string bare_host() const;
};

// Parses an absolute URL. A scheme other than http and https is reported in `scheme` with nothing
// else parsed. The error is the parser's reason ("relative URL without a base", "empty host", ...).
Result<AiUrl> parse_url(std::string_view text);

// Resolves a redirect's Location against the URL that answered with it.
Result<AiUrl> join_url(const AiUrl& base, std::string_view location);

// The instance-metadata host names of the major clouds, compared whole after ASCII lower-casing.
bool is_metadata_host(std::string_view host);

// The URL check of a provider request: "invalid url: {}", "scheme not allowed: {}", "userinfo in url
// is not allowed", "missing host", "host not allowed: {}".
Result<AiUrl> validate_ai_url(std::string_view text);

}  // namespace orvem::net
