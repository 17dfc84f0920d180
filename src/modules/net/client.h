// The HTTP client of provider requests: libcurl, one easy handle per hop, connecting only to vetted
// addresses. The host's name is pinned to its vetted list and a socket to any other address is
// refused; proxies (the environment's included) are never used; only http and https are spoken.
// Redirects are followed here, not by libcurl: each hop is judged by check_redirect_target, a new
// host name is resolved and vetted before anything connects to it, and the request is rewritten for
// the hop (method, body, credentials). Runs on the calling thread, which it blocks: call it on the
// blocking pool.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "modules/net/request.h"
#include "modules/net/safety.h"
#include "modules/net/url.h"

namespace orvem::net {

struct ClientOptions {
  bool allow_private = false;
  bool follow_redirects = true;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{0};  // 0: none
  bool head_only = false;  // stop once the response head has arrived
  bool https_only = false;  // every hop, redirects included, must be https
  std::chrono::seconds stall_timeout{0};  // 0: none; else the transfer fails after this long without a byte
};

struct ResponseHead {
  long status = 0;
  Json headers = Json::object();
  std::string url;  // the URL that answered
};

// Receives the final response. Returning false stops the transfer (the call then answers Stopped).
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual bool on_head(const ResponseHead& head) = 0;
  virtual bool on_chunk(std::string_view bytes) = 0;
};

enum class SendOutcome { Complete, Stopped };

// Sends `req` to `url`, whose host was vetted into `addrs`. Errors are the client's texts:
// "error sending request for url (U): ...", "error following redirect for url (U): ...",
// "request or response body error for url (U): ...", "builder error: ...".
Result<SendOutcome> send_pinned(const AiUrl& url, const AddressList& addrs, const HttpRequestSpec& req,
                                const ClientOptions& opts, ResponseSink& sink);

}  // namespace orvem::net
