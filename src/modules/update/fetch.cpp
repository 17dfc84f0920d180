/*
 * Downloads one update file into memory over a vetted, address-pinned connection.
 * fetch_update_file checks the URL's scheme, user info, host and resolved addresses, then sends a
 * GET through net::send_pinned into a CollectSink. The sink sees the head and each chunk as they
 * arrive, keeps the body within max_bytes and reports progress, and finish turns what it saw into
 * the body or an error.
 */
#include "modules/update/fetch.h"

#include <charconv>

#include "modules/net/client.h"
#include "modules/net/safety.h"
#include "modules/net/url.h"

namespace orvem::update {
namespace {

class CollectSink : public net::ResponseSink {
 public:
  CollectSink(uint64_t max_bytes, const FetchProgress& progress) : max_(max_bytes), progress_(progress) {}

  bool on_head(const net::ResponseHead& head) override {
    status_ = head.status;
    url_ = head.url;
    if (status_ < 200 || status_ > 299) return false;
    if (auto it = head.headers.find("content-length"); it != head.headers.end() && it->is_string()) {
      const std::string v = it->get<std::string>();
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      // Only a value made entirely of digits sets the total; "12x" or an empty value leaves it
      // unknown.
      if (ec == std::errc() && end == v.data() + v.size()) total_ = n;
    }
    // An announced length over the cap refuses the body before any byte arrives, for example 1200
    // against a 1000-byte cap.
    if (total_ && *total_ > max_) return too_large();
    // The transfer goes on when there is no callback or it returns true; otherwise stop records
    // "stopped" and ends it.
    return !progress_ || progress_(0, total_) || stop();
  }

  bool on_chunk(std::string_view bytes) override {
    // Checked before appending, so the body never exceeds the cap: 900 bytes held plus a 200-byte
    // chunk against 1000 fails.
    if (body_.size() + bytes.size() > max_) return too_large();
    body_.append(bytes);
    return !progress_ || progress_(body_.size(), total_) || stop();
  }

  Result<std::string> finish(net::SendOutcome outcome) {
    // A bad status outranks any recorded error, which outranks the client's stop, and a short body
    // is caught last.
    if (status_ < 200 || status_ > 299) return err(url_ + " answered HTTP " + std::to_string(status_));
    if (error_) return err(*error_);
    if (outcome == net::SendOutcome::Stopped) return err("stopped");
    if (total_ && body_.size() != *total_)
      return err("download incomplete: received " + std::to_string(body_.size()) + " of " + std::to_string(*total_) +
                 " bytes");
    return std::move(body_);
  }

 private:
  bool too_large() {
    error_ = url_ + " is larger than " + std::to_string(max_) + " bytes";
    return false;
  }
  bool stop() {
    if (!error_) error_ = "stopped";
    return false;
  }

  uint64_t max_;
  // A reference to the caller's callback, which must outlive the sink.
  const FetchProgress& progress_;
  long status_ = 0;
  std::string url_;
  std::optional<uint64_t> total_;
  std::string body_;
  std::optional<std::string> error_;
};

}  // namespace

Result<std::string> fetch_update_file(std::string_view text, const FetchRules& rules, uint64_t max_bytes,
                                      const FetchProgress& progress) {
  auto url = net::parse_url(text);
  if (!url) return err("invalid url: " + url.error());
  // An update is code the program will run: it never travels unencrypted, even after a redirect.
  if (url->scheme != "https" && !(rules.allow_plain_http && url->scheme == "http"))
    return err("update URLs must use https: " + std::string(text));
  if (url->has_userinfo) return err("invalid url: userinfo in url is not allowed");
  if (url->host.empty()) return err("invalid url: missing host");
  if (net::is_metadata_host(url->host)) return err("host not allowed: " + url->host);
  auto addrs = net::resolve_safe_ips_blocking(url->host, rules.allow_private);
  if (!addrs) return std::move(addrs).take_error();

  net::ClientOptions opts;
  opts.allow_private = rules.allow_private;
  opts.https_only = !rules.allow_plain_http;
  opts.connect_timeout = rules.connect_timeout;
  opts.stall_timeout = rules.stall_timeout;
  CollectSink sink(max_bytes, progress);
  auto sent = net::send_pinned(*url, *addrs, net::HttpRequestSpec{"GET", {}, std::nullopt}, opts, sink);
  if (!sent) return std::move(sent).take_error();
  return sink.finish(*sent);
}

}  // namespace orvem::update
