/*
 * Parses absolute URLs and redirect targets into AiUrl. Input is first cleaned the way a browser
 * cleans it, and libcurl's URL parser, reached through the loaded CurlLibrary, splits it into
 * parts. The host is then normalised apart from curl: IPv6 in canonical form, non-ASCII names
 * through libidn2, IPv4 number forms as dotted decimal. parse_url leads to parse_http, which
 * rebuilds href only from the normalised parts. join_url resolves a Location against a base href
 * with curl and sends the result back through parse_url. validate_ai_url adds the provider rules
 * on top.
 */
#include "modules/net/url.h"

#include <idn2.h>

#include <memory>

#include "core/text.h"
#include "modules/net/curl_library.h"

namespace orvem::net {

namespace {

struct CurlUrlFree {
  // The deleter goes through curl_library_if_loaded, so a handle may exist only after the library
  // is loaded; both places that create one call curl_library() first and return its error
  // otherwise.
  void operator()(CURLU* u) const { curl_library_if_loaded()->url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlFree>;

// Only for a handle the loaded library made.
std::optional<std::string> get_part(CURLU* u, CURLUPart part) {
  const CurlLibrary& lib = *curl_library_if_loaded();
  char* s = nullptr;
  // A failed lookup and a null string both count as an absent part; each caller picks its own
  // default. The text is copied before lib.free, because the library owns the buffer until then.
  if (lib.url_get(u, part, &s, 0) != CURLUE_OK || !s) return std::nullopt;
  std::string out(s);
  lib.free(s);
  return out;
}

// A browser drops leading and trailing controls and spaces, and every tab and newline.
std::string clean_input(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (size_t i = b; i < e; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out += text[i];
  }
  return out;
}

// The scheme at the start of the text (ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"), lower-cased.
std::optional<std::string> leading_scheme(std::string_view s) {
  // ASCII only, whatever the process's locale.
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // Examples: "HTTP+x:..." gives "http+x"; "1http:" gives nothing; text with no colon at all also
  // gives nothing, which parse_url reports as a relative URL.
  if (s.empty() || !alpha(s[0])) return std::nullopt;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return text::ascii_lower(s.substr(0, i));
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

bool forbidden_domain_char(unsigned char c) {
  // This runs on the host after IDN conversion and lower-casing, so it also tests what the
  // conversion produced; a host still holding '%' is refused.
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|': case '%':
      return true;
    default:
      return false;
  }
}

std::string percent_encode(std::string_view s, std::string_view also) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // Controls, space, DEL and every non-ASCII byte are escaped, plus the caller's extra set. '%'
    // is never escaped, so existing escapes pass through unchanged. Example: "a b" gives "a%20b",
    // and byte 0xC3 gives "%C3".
    if (c <= 0x20 || c >= 0x7F || also.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// These curl codes get the same reason strings that normalise_host returns, so a host error reads
// the same whichever stage finds it.
std::string curl_reason(CURLUcode rc) {
  switch (rc) {
    case CURLUE_BAD_PORT_NUMBER: return "invalid port number";
    case CURLUE_NO_HOST: return "empty host";
    case CURLUE_BAD_IPV6: return "invalid IPv6 address";
    case CURLUE_BAD_HOSTNAME: return "invalid domain character";
    default: return curl_library_if_loaded()->url_strerror(rc);
  }
}

Result<std::string> normalise_host(std::string raw) {
  if (raw.empty()) return err("empty host");
  // A bracketed host must hold a parseable IPv6 address, and it comes back in the form to_string
  // gives it, not as written.
  if (raw.front() == '[') {
    if (raw.size() < 2 || raw.back() != ']') return err("invalid IPv6 address");
    auto ip = parse_ipv6(std::string_view(raw).substr(1, raw.size() - 2));
    if (!ip) return err("invalid IPv6 address");
    return "[" + to_string(*ip) + "]";
  }
  std::string host;
  bool ascii = true;
  for (unsigned char c : raw) ascii = ascii && c < 0x80;
  // A pure-ASCII name is only lower-cased. Any other name goes through IDNA with NFC input and
  // non-transitional processing, and the buffer libidn2 allocates is freed once it has been
  // copied.
  if (ascii) {
    host = text::ascii_lower(raw);
  } else {
    char* out = nullptr;
    const int rc = idn2_to_ascii_8z(raw.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || !out) return err("invalid international domain name");
    host = text::ascii_lower(out);
    idn2_free(out);
  }
  for (unsigned char c : host) {
    if (forbidden_domain_char(c)) return err("invalid domain character");
  }
  // A conversion can still yield an empty name, so emptiness is checked again here.
  if (host.empty()) return err("empty host");
  // A host that parses as an IPv4 number form is either refused or rewritten as dotted decimal;
  // any other name passes through as it is.
  auto v4 = parse_ipv4_host(host);
  if (v4.kind == Ipv4Host::Invalid) return err("invalid IPv4 address");
  if (v4.kind == Ipv4Host::Address) return to_string(v4.address);
  return host;
}

// Parses an http or https URL already in "scheme://..." form.
Result<AiUrl> parse_http(std::string scheme, const std::string& text) {
  auto loaded = curl_library();
  if (!loaded) return err(loaded.error());
  const CurlLibrary& lib = **loaded;
  UrlHandle u(lib.url());
  if (!u) return err("out of memory");
  // CURLU_NON_SUPPORT_SCHEME lets parsing go on even if this libcurl build lacks the scheme.
  // CURLU_ALLOW_SPACE accepts spaces, which percent_encode escapes further down.
  const CURLUcode rc = lib.url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (rc != CURLUE_OK) return err(curl_reason(rc));
  AiUrl url;
  url.scheme = std::move(scheme);
  const auto user = get_part(u.get(), CURLUPART_USER);
  const auto password = get_part(u.get(), CURLUPART_PASSWORD);
  // Userinfo is only flagged, never kept. A bare "@" with an empty user and password does not
  // count.
  url.has_userinfo = (user && !user->empty()) || (password && !password->empty());
  // Any IPv6 zone id makes the URL invalid.
  if (get_part(u.get(), CURLUPART_ZONEID)) return err("invalid IPv6 address");
  auto host = normalise_host(get_part(u.get(), CURLUPART_HOST).value_or(""));
  if (!host) return std::move(host).take_error();
  url.host = std::move(*host);
  // normalise_host never returns an empty string, so front() always has a character. ip is set
  // only when the host is a literal address.
  if (url.host.front() == '[') {
    url.ip = parse_ipv6(std::string_view(url.host).substr(1, url.host.size() - 2));
  } else {
    auto v4 = parse_ipv4_host(url.host);
    if (v4.kind == Ipv4Host::Address) url.ip = v4.address;
  }
  if (auto port = get_part(u.get(), CURLUPART_PORT)) {
    const long p = std::stol(*port);
    const long dflt = url.scheme == "https" ? 443 : 80;
    if (p != dflt) url.port = static_cast<uint16_t>(p);
  }
  // The path becomes "/" both when curl gives none and when it gives an empty one.
  std::string path = get_part(u.get(), CURLUPART_PATH).value_or("/");
  if (path.empty()) path = "/";
  // The path also escapes double quote, angle brackets, backtick and braces; the query escapes
  // double quote, angle brackets and single quote. The fragment is never read, so it never reaches
  // href.
  url.path_query = percent_encode(path, "\"<>`{}");
  if (auto q = get_part(u.get(), CURLUPART_QUERY)) url.path_query += "?" + percent_encode(*q, "\"<>'");
  url.href = url.scheme + "://" + url.host + (url.port ? ":" + std::to_string(*url.port) : "") + url.path_query;
  return url;
}

}  // namespace

uint16_t AiUrl::port_or_default() const {
  if (port) return *port;
  return scheme == "https" ? 443 : 80;
}

std::string AiUrl::bare_host() const {
  // This takes off the first and last characters, which assumes the bracketed form that
  // normalise_host leaves.
  if (!host.empty() && host.front() == '[') return host.substr(1, host.size() - 2);
  return host;
}

Result<AiUrl> parse_url(std::string_view input) {
  std::string s = clean_input(input);
  auto scheme = leading_scheme(s);
  // Cleaning comes before scheme detection, so leading blanks or a newline inside the scheme do
  // not hide it.
  if (!scheme) return err("relative URL without a base");
  if (*scheme != "http" && *scheme != "https") {
    // For any other scheme only scheme is filled and host stays empty; validate_ai_url then
    // refuses it by scheme.
    AiUrl other;
    other.scheme = *scheme;
    return other;
  }
  // Special schemes: backslashes before the query count as slashes, and any number of slashes may
  // follow the colon.
  const size_t end = s.find_first_of("?#");
  for (size_t i = 0; i < std::min(end, s.size()); ++i) {
    if (s[i] == '\\') s[i] = '/';
  }
  size_t rest = scheme->size() + 1;
  while (rest < s.size() && s[rest] == '/') ++rest;
  // Nothing left after the slashes, or a query or fragment right away, is refused here, before
  // curl sees it.
  if (rest == s.size() || s[rest] == '?' || s[rest] == '#') return err("empty host");
  return parse_http(*scheme, *scheme + "://" + s.substr(rest));
}

Result<AiUrl> join_url(const AiUrl& base, std::string_view location) {
  std::string loc = clean_input(location);
  // An absolute Location is parsed on its own and the base is ignored.
  if (leading_scheme(loc)) return parse_url(loc);
  auto loaded = curl_library();
  if (!loaded) return err(loaded.error());
  const CurlLibrary& lib = **loaded;
  UrlHandle u(lib.url());
  if (!u) return err("out of memory");
  if (lib.url_set(u.get(), CURLUPART_URL, base.href.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return err("invalid base url");
  }
  // Backslashes become slashes only before the first '?' or '#', as in parse_url. The loop
  // converts the current character before it tests for the break.
  for (char& c : loc) {
    if (c == '\\') c = '/';
    if (c == '?' || c == '#') break;
  }
  // Setting a relative URL on a handle that already holds one makes curl resolve it against that
  // URL.
  const CURLUcode rc = lib.url_set(u.get(), CURLUPART_URL, loc.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (rc != CURLUE_OK) return err(curl_reason(rc));
  auto joined = get_part(u.get(), CURLUPART_URL);
  if (!joined) return err("invalid redirect location");
  // The joined URL goes through parse_url again, so it gets the same cleaning, host normalisation
  // and rebuilt href as a fresh URL.
  return parse_url(*joined);
}

bool is_metadata_host(std::string_view host) {
  const std::string h = text::ascii_lower(host);
  // Only whole-name equality counts, so a subdomain or a trailing dot does not match.
  return h == "metadata" || h == "metadata.google.internal" || h == "instance-data.ec2.internal";
}

// The checks run in order and the first failure is returned. Because the host is compared after
// normalisation, an upper-case or IDN-encoded metadata name is still caught. IP addresses are not
// checked here.
Result<AiUrl> validate_ai_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return err("invalid url: " + url.error());
  if (!url->is_http()) return err("scheme not allowed: " + url->scheme);
  if (url->has_userinfo) return err("userinfo in url is not allowed");
  if (url->host.empty()) return err("missing host");
  if (is_metadata_host(url->host)) return err("host not allowed: " + url->host);
  return url;
}

}  // namespace orvem::net
