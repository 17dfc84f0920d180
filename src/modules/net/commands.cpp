/*
 * Implements the provider HTTP commands and a probe for local model servers. Each reads its
 * arguments, validates the URL, resolves and vets the host asynchronously, then runs send_pinned
 * on the blocking pool with a sink that shapes the reply: CollectSink gathers one JSON reply,
 * ChannelSink forwards the head and each chunk as events, and StatusSink keeps only the status.
 * The responder moves into a shared_ptr so the resolve callback and the blocking job's completion
 * can both hold it; an early error or the completion answers it.
 */
#include "modules/net/commands.h"

#include <memory>

#include "core/text.h"
#include "host/args.h"
#include "host/channel.h"
#include "host/reply.h"
#include "modules/net/client.h"
#include "modules/net/request.h"
#include "modules/net/safety.h"
#include "modules/net/url.h"

namespace orvem::net {

namespace {

using SharedResponder = std::shared_ptr<host::Responder>;

void answer(const SharedResponder& r, Result<Json> v) {
  if (v) {
    r->resolve(std::move(*v));
  } else {
    r->reject(v.error());
  }
}

// Each byte becomes a number from 0 to 255, e.g. "Hi" gives [72,105].
Json byte_array(std::string_view bytes) {
  Json arr = Json::array();
  arr.get_ref<Json::array_t&>().reserve(bytes.size());
  for (unsigned char b : bytes) arr.push_back(b);
  return arr;
}

struct ProviderCall {
  std::string url;
  std::string method;
  std::optional<host::StringMap> headers;
  std::optional<std::string> body;
  bool allow_private = false;
};

// Reads the five shared arguments in their order; the first failure is the call's error.
Result<ProviderCall> read_call(const host::Args& a) {
  ProviderCall c;
  auto url = a.text("url");
  if (!url) return std::move(url).take_error();
  auto method = a.text("method");
  if (!method) return std::move(method).take_error();
  auto headers = a.map("headers");
  if (!headers) return std::move(headers).take_error();
  auto body = a.bytes("body");
  if (!body) return std::move(body).take_error();
  auto allow = a.opt_bool("allowPrivateNetwork");
  if (!allow) return std::move(allow).take_error();
  c.url = std::move(*url);
  c.method = std::move(*method);
  c.headers = std::move(*headers);
  c.body = std::move(*body);
  // An absent allowPrivateNetwork means false.
  c.allow_private = allow->value_or(false);
  return c;
}

// Stopping at the size limit makes send_pinned answer Stopped; reply then gives the size error,
// never a partial body.
class CollectSink : public ResponseSink {
 public:
  bool on_head(const ResponseHead& head) override {
    head_ = head;
    return true;
  }
  bool on_chunk(std::string_view bytes) override {
    // Checked before appending, so body_ never grows past the limit.
    if (body_.size() + bytes.size() > kMaxResponseBody) {
      too_large_ = true;
      return false;
    }
    body_.append(bytes);
    return true;
  }
  Result<Json> reply() const {
    if (too_large_) {
      return err("request or response body error for url (" + head_.url + "): the response body is larger than " +
                 std::to_string(kMaxResponseBody >> 20) + " MiB");
    }
    Json out = Json::object();
    out["status"] = head_.status;
    out["headers"] = head_.headers;
    out["body"] = byte_array(body_);
    return out;
  }

 private:
  ResponseHead head_;
  std::string body_;
  bool too_large_ = false;
};

// on_head ignores the send result; on_chunk returns it, so a failed send stops the transfer.
class ChannelSink : public ResponseSink {
 public:
  explicit ChannelSink(host::Channel ch) : ch_(std::move(ch)) {}
  bool on_head(const ResponseHead& head) override {
    Json ev = Json::object();
    ev["kind"] = "headers";
    ev["status"] = head.status;
    ev["headers"] = head.headers;
    ch_.send(ev);  // a page that is gone shows at the first chunk
    return true;
  }
  bool on_chunk(std::string_view bytes) override {
    Json ev = Json::object();
    ev["kind"] = "chunk";
    ev["bytes"] = byte_array(bytes);
    return ch_.send(ev);
  }

 private:
  host::Channel ch_;
};

class StatusSink : public ResponseSink {
 public:
  bool on_head(const ResponseHead& head) override {
    status = head.status;
    return true;
  }
  // Refusing every chunk ends the transfer at the first body byte.
  bool on_chunk(std::string_view) override { return false; }
  long status = 0;
};

void send_error_event(const host::Channel& ch, const std::string& message) {
  Json ev = Json::object();
  ev["kind"] = "error";
  ev["message"] = message;
  ch.send(ev);
}

}  // namespace

void cmd_ai_http_request(host::App& app, host::Request& req) {
  auto call = read_call(host::Args(req));
  // Argument errors are answered through req before its responder is moved out; every later answer
  // goes through the shared responder.
  if (!call) return host::reply_error(req, call.error());
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  auto url = validate_ai_url(call->url);
  if (!url) return responder->reject(url.error());
  auto* rt = &app.runtime();
  // The call's data moves into shared ownership because the resolve callback runs after this
  // function returns.
  auto shared = std::make_shared<ProviderCall>(std::move(*call));
  resolve_safe_ips(*rt, url->host, shared->allow_private,
                   [rt, responder, shared, url = *url](Result<AddressList> addrs) {
    if (!addrs) return responder->reject(addrs.error());
    auto spec = build_ai_request(shared->method, shared->headers, shared->body);
    if (!spec) return responder->reject(spec.error());
    rt->spawn_blocking<Json>(
        [url, addrs = std::move(*addrs), spec = std::move(*spec), allow = shared->allow_private]() -> Result<Json> {
          CollectSink sink;
          ClientOptions opts;
          opts.allow_private = allow;
          // Default options: redirects followed, no total timeout, private addresses only when the
          // call allowed them.
          auto sent = send_pinned(url, addrs, spec, opts, sink);
          if (!sent) return std::move(sent).take_error();
          return sink.reply();
        },
        [responder](Result<Json> r) { answer(responder, std::move(r)); });
  });
}

void cmd_ai_http_stream(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto call = read_call(a);
  if (!call) return host::reply_error(req, call.error());
  auto channel = a.channel("onEvent");
  if (!channel) return host::reply_error(req, channel.error());
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  const host::Channel ch = *channel;
  // Each failure reported this way reaches the page both as an error event and as the rejection.
  auto fail_with_event = [responder, ch](const std::string& text) {
    send_error_event(ch, text);
    responder->reject(text);
  };
  auto url = validate_ai_url(call->url);
  if (!url) return fail_with_event(url.error());
  auto* rt = &app.runtime();
  auto shared = std::make_shared<ProviderCall>(std::move(*call));
  resolve_safe_ips(*rt, url->host, shared->allow_private,
                   [rt, responder, ch, shared, fail_with_event, url = *url](Result<AddressList> addrs) {
    if (!addrs) return fail_with_event(addrs.error());
    auto spec = build_ai_request(shared->method, shared->headers, shared->body);
    if (!spec) return responder->reject(spec.error());
    // Events go out from the blocking thread that reads the body, never from under a lock; a page
    // that is behind slows the transfer down instead of piling chunks up.
    rt->spawn_blocking<Json>(
        [url, ch, addrs = std::move(*addrs), spec = std::move(*spec), allow = shared->allow_private]() -> Result<Json> {
          ChannelSink sink(ch);
          ClientOptions opts;
          opts.allow_private = allow;
          auto sent = send_pinned(url, addrs, spec, opts, sink);
          if (!sent) {
            send_error_event(ch, sent.error());
            return std::move(sent).take_error();
          }
          // The end event goes out only on Complete; Stopped means a chunk could not be sent, so
          // the page gets no end event.
          if (*sent == SendOutcome::Complete) {
            Json end = Json::object();
            end["kind"] = "end";
            ch.send(end);
          }
          // Success resolves with null; the response itself went out as events.
          return Json(nullptr);
        },
        [responder](Result<Json> r) { answer(responder, std::move(r)); });
  });
}

void cmd_lm_ping(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto base = a.text("baseUrl");
  if (!base) return host::reply_error(req, base.error());
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  std::string_view trimmed = text::trim(*base);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return responder->reject("empty base url");
  auto url = validate_ai_url(std::string(trimmed) + "/models");
  if (!url) return responder->reject(url.error());
  if (url->host.empty()) return responder->reject("missing host");
  auto* rt = &app.runtime();
  // A local model server is what this probes: private and local addresses are always allowed.
  resolve_safe_ips(*rt, url->host, true, [rt, responder, url = *url](Result<AddressList> addrs) {
    if (!addrs) return responder->reject(addrs.error());
    rt->spawn_blocking<Json>(
        [url, addrs = std::move(*addrs)]() -> Result<Json> {
          StatusSink sink;
          ClientOptions opts;
          opts.allow_private = true;
          // With redirects off and head_only on, the status of the first final response is the
          // answer, a redirect status included; connecting and the whole exchange each get five
          // seconds.
          opts.follow_redirects = false;
          opts.connect_timeout = std::chrono::seconds(5);
          opts.total_timeout = std::chrono::seconds(5);
          opts.head_only = true;
          auto sent = send_pinned(url, addrs, HttpRequestSpec{"GET", {}, std::nullopt}, opts, sink);
          if (!sent) return std::move(sent).take_error();
          return Json(sink.status);
        },
        [responder](Result<Json> r) { answer(responder, std::move(r)); });
  });
}

}  // namespace orvem::net
