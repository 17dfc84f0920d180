// Fetching the update feed and the update file under the rules of provider requests (addresses
// vetted and pinned, redirects re-checked hop by hop, no proxy), and stricter still: https on every
// hop, public addresses only, and a cap on what is kept in memory. Blocking: call it off the main
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvem::update {

struct FetchRules {
  // Tests only: plain http and loopback or private addresses (a loopback test server).
  bool allow_plain_http = false;
  bool allow_private = false;
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::seconds stall_timeout{60};
};

// Called from the fetching thread with the bytes received so far and the announced length; false
// stops the transfer.
using FetchProgress = std::function<bool(uint64_t received, std::optional<uint64_t> total)>;

// The body of a 2xx answer to a GET of `url`, at most `max_bytes`. Errors: "update URLs must use
// https: {}", "invalid url: {}", "{url} answered HTTP {status}", "{url} is larger than {n} bytes",
// "download incomplete: received {n} of {m} bytes", "stopped", and the HTTP client's texts.
Result<std::string> fetch_update_file(std::string_view url, const FetchRules& rules, uint64_t max_bytes,
                                      const FetchProgress& progress = nullptr);

}  // namespace orvem::update
