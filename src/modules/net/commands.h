// The provider HTTP commands: ai_http_request (the whole answer), ai_http_stream (the answer as
// events on a channel) and lm_ping (a model server's status code). Each vets its URL and addresses,
// resolves on the blocking pool and runs its transfer there; nothing is logged.
#pragma once

#include <cstddef>

#include "host/app.h"
#include "host/request.h"

namespace orvem::net {

// A whole response body larger than this fails the request rather than filling memory.
inline constexpr size_t kMaxResponseBody = size_t{16} << 20;

void cmd_ai_http_request(host::App& app, host::Request& req);
void cmd_ai_http_stream(host::App& app, host::Request& req);
void cmd_lm_ping(host::App& app, host::Request& req);

}  // namespace orvem::net
