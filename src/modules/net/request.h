// The request a provider command sends and the response head it hands back: the caller's method and
// headers checked, the response's header fields filtered, and what a redirect keeps of the request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "host/args.h"

namespace orvem::net {

struct HttpRequestSpec {
  std::string method;
  // Lower-case names, one entry per name, in the caller's order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;

  bool has_header(std::string_view lower_name) const;
};

// "invalid HTTP method", "header not allowed: {}", "header value contains control bytes: {}",
// "invalid HTTP header name", "failed to parse header value".
Result<HttpRequestSpec> build_ai_request(std::string method, const std::optional<host::StringMap>& headers,
                                         std::optional<std::string> body);

bool is_token(std::string_view s);

// What the request becomes when it follows a redirect answered with `status`: 301, 302 and 303 turn
// into a GET (a HEAD stays one) without a body; 307 and 308 keep both. Credentials go when the
// redirect leaves the origin (scheme, host or port).
HttpRequestSpec redirected_request(const HttpRequestSpec& req, long status, bool same_origin);

bool is_redirect_status(long status);

// Response header fields as the interface receives them: lower-case names, values of visible ASCII
// and tabs only (others are left out), the last of repeated names wins.
class ResponseHeaders {
 public:
  // One field line as the client delivers it ("Name: value\r\n").
  void add_line(std::string_view line);
  void clear() { fields_.clear(); }
  // The last value of a field, whatever its bytes.
  std::optional<std::string> raw(std::string_view lower_name) const;
  Json to_json() const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// "HTTP/1.1 200 OK" -> 200; 0 when the line is not a status line.
long parse_status_line(std::string_view line);

}  // namespace orvem::net
