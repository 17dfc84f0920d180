/*
 * Checks the caller's method and headers into a request spec, works out what that spec becomes
 * when a redirect is followed, and collects response header lines for lookup and for export as
 * JSON. Request header names are lower-cased so later lookups and the redirect filters compare
 * exact strings. ResponseHeaders keeps field lines in arrival order, and lookups scan from the end
 * so the latest value of a name wins.
 */
#include "modules/net/request.h"

#include <algorithm>

#include "core/text.h"

namespace orvem::net {

bool HttpRequestSpec::has_header(std::string_view lower_name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == lower_name; });
}

// True for a nonempty string of letters, digits and the HTTP token punctuation; methods, request
// header names and response field names all go through it.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

namespace {

constexpr std::string_view kRefused[] = {"host", "content-length", "connection", "proxy-authorization",
                                         "proxy-connection", "te", "transfer-encoding", "upgrade",
                                         "trailer", "expect"};

// Headers that carry a caller's credentials to the origin it named, never beyond it.
constexpr std::string_view kCredentials[] = {"authorization", "cookie", "cookie2", "proxy-authorization",
                                             "www-authenticate", "x-api-key", "api-key", "x-goog-api-key"};

}  // namespace

Result<HttpRequestSpec> build_ai_request(std::string method, const std::optional<host::StringMap>& headers,
                                         std::optional<std::string> body) {
  if (!is_token(method)) return err("invalid HTTP method");
  HttpRequestSpec spec;
  spec.method = std::move(method);
  if (headers) {
    for (const auto& [name, value] : *headers) {
      const std::string lower = text::ascii_lower(name);
      if (std::find(std::begin(kRefused), std::end(kRefused), lower) != std::end(kRefused)) {
        return err("header not allowed: " + name);
      }
      // NUL, LF and CR are caught first for their own error; the loop below then refuses the other
      // control bytes except tab, and DEL.
      if (value.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
        return err("header value contains control bytes: " + name);
      }
      if (!is_token(name)) return err("invalid HTTP header name");
      for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return err("failed to parse header value");
      }
      // Names differing only in case collapse into one entry: the later value replaces the earlier
      // one, which keeps its place.
      auto it = std::find_if(spec.headers.begin(), spec.headers.end(), [&](const auto& h) { return h.first == lower; });
      if (it != spec.headers.end()) {
        it->second = value;
      } else {
        spec.headers.emplace_back(lower, value);
      }
    }
  }
  spec.body = std::move(body);
  return spec;
}

bool is_redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

HttpRequestSpec redirected_request(const HttpRequestSpec& req, long status, bool same_origin) {
  HttpRequestSpec next = req;
  // 307 and 308 resend method, body and content headers unchanged; credential headers go on any
  // cross-origin hop whatever the status.
  if (status == 301 || status == 302 || status == 303) {
    if (next.method != "HEAD") next.method = "GET";
    next.body.reset();
    std::erase_if(next.headers, [](const auto& h) {
      return h.first == "content-type" || h.first == "content-encoding" || h.first == "content-language";
    });
  }
  if (!same_origin) {
    std::erase_if(next.headers, [](const auto& h) {
      return std::find(std::begin(kCredentials), std::end(kCredentials), h.first) != std::end(kCredentials);
    });
  }
  return next;
}

void ResponseHeaders::add_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const size_t colon = line.find(':');
  // A line without a colon, such as the status line or the blank line ending the head, is ignored,
  // as is one starting with a colon.
  if (colon == std::string_view::npos || colon == 0) return;
  std::string_view name = line.substr(0, colon);
  if (!is_token(name)) return;  // a folded continuation or garbage
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  fields_.emplace_back(text::ascii_lower(name), std::string(value));
}

std::optional<std::string> ResponseHeaders::raw(std::string_view lower_name) const {
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
    if (it->first == lower_name) return it->second;
  }
  return std::nullopt;
}

Json ResponseHeaders::to_json() const {
  Json out = Json::object();
  for (const auto& [name, value] : fields_) {
    const bool visible = std::all_of(value.begin(), value.end(), [](unsigned char c) {
      return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
    // Assigning by name lets a later visible value overwrite an earlier one; when the last value
    // is skipped, an earlier visible one stays.
    if (visible) out[name] = value;
  }
  return out;
}

long parse_status_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return 0;
  const size_t sp = line.find(' ');
  // The three characters after the first space must be digits: "HTTP/2 404" gives 404, while
  // "HTTP/1.1 20" is too short and gives 0.
  if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
  long v = 0;
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    v = v * 10 + (line[i] - '0');
  }
  return v;
}

}  // namespace orvem::net
