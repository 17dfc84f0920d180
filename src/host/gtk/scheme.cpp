// The app's own scheme ("orvem://localhost/..."): embedded assets for GET, command calls for POST to
// "/ipc/<command>"; and the asset protocol ("asset://localhost/<percent-encoded absolute path>") for
// local files the pages show.
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "app/asset_protocol.h"
#include "app/assets.h"
#include "core/log.h"
#include "host/gtk/main_thread.h"
#include "host/gtk/quiet_trim.h"
#include "host/gtk/shell.h"
#include "host/ipc_wire.h"

namespace orvem::host::gtk {

namespace {
constexpr std::string_view kTarget = "orvem_lib::host::ipc";

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request of WebKit's kept until it is finished, always on the main thread. One that is dropped
// unanswered (a job that failed on the way) is answered with an error, so none is left hanging.
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest* r) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingRequest() {
    WebKitURISchemeRequest* r = request_;
    const bool answered = finished_;
    auto end = [r, answered] {
      if (!answered) finish_with_error(r, "the request ended without a reply");
      g_object_unref(r);
    };
    if (on_main_thread()) {
      end();
    } else {
      post_to_main(end);
    }
  }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  // Main thread, once.
  void finish(int status, std::string body, const std::string& content_type, const Headers& headers) {
    const gsize size = body.size();
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                               owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    finish_stream(status, stream, static_cast<gint64>(size), content_type, headers);
    g_object_unref(stream);
  }

  // Main thread, once. WebKit reads `stream` as the page takes the body; `length` is its length.
  void finish_stream(int status, GInputStream* stream, gint64 length, const std::string& content_type,
                     const Headers& headers) {
    if (finished_) return;
    finished_ = true;
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), soup_status_get_phrase(status));
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With headers of its own the response takes its type from them, not from the call above.
    soup_message_headers_replace(h, "Content-Type", content_type.c_str());
    for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request_, response);
    g_object_unref(response);
  }

  void finish_json(const ipc::HttpReply& reply) {
    finish(reply.status, reply.body, "application/json", {{"Cache-Control", "no-store"}});
  }

  WebKitURISchemeRequest* request() const { return request_; }

  void fail(const std::string& message) {
    if (finished_) return;
    finished_ = true;
    finish_with_error(request_, message);
  }

 private:
  static void finish_with_error(WebKitURISchemeRequest* r, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
    webkit_uri_scheme_request_finish_error(r, error);
    g_error_free(error);
  }

  WebKitURISchemeRequest* request_;
  bool finished_ = false;
};

std::string method_of(WebKitURISchemeRequest* r) {
  const char* m = webkit_uri_scheme_request_get_http_method(r);
  return m ? m : "GET";
}

Headers headers_of(WebKitURISchemeRequest* r) {
  Headers out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(r);
  if (!h) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value)) out.emplace_back(name, value);
  return out;
}

// A call's body: the first part, read at once; of a larger body, the stream to finish it from.
// WebKit hands the body over from memory (the page's form data), so no read waits; but copying ten
// megabytes into fresh memory holds a thread for a tenth of a second, which is a worker's to do.
struct Body {
  std::string head;
  GInputStream* rest = nullptr;  // owned; released on the main thread, where WebKit made it
};

// Reads `in` to its end onto `out`; false when the read failed.
bool read_to_end(GInputStream* in, std::string& out) {
  for (size_t chunk = 65536;; chunk = std::min<size_t>(chunk * 2, 4 << 20)) {
    const size_t at = out.size();
    out.resize(at + chunk);
    const gssize n = g_input_stream_read(in, out.data() + at, chunk, nullptr, nullptr);
    out.resize(at + static_cast<size_t>(std::max<gssize>(n, 0)));
    if (n <= 0) return n == 0;
  }
}

Body body_of(WebKitURISchemeRequest* r, size_t head_limit) {
  Body body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(r);
  if (!in) return body;
  body.head.resize(head_limit);
  gsize n = 0;
  const bool read = g_input_stream_read_all(in, body.head.data(), head_limit, &n, nullptr, nullptr);
  body.head.resize(n);
  if (read && n == head_limit) {
    body.rest = in;
  } else {
    g_object_unref(in);
  }
  return body;
}

std::string document_of(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri ? uri : "";
}

// A body larger than this is read and parsed on a worker, not on the main thread: a 10 MiB save
// takes tens of milliseconds to copy and as many to parse, while a small body costs less than the
// trip there and back.
constexpr size_t kOnWorkerBytes = 256 * 1024;

// Runs an accepted call (or refuses it) on the main thread. The window is looked up again: it may
// have closed while the call waited for its turn.
void run_call(Shell& shell, const std::shared_ptr<PendingRequest>& pending, Result<ipc::Call> call) {
  ShellWindow* w = shell.window_for_view(webkit_uri_scheme_request_get_web_view(pending->request()));
  if (!w) {
    log::warn(kTarget, "refused a call from a web view that is not the app's");
    return pending->finish_json(ipc::refusal());
  }
  if (!call) {
    log::warn(kTarget, "refused a call in window " + w->label() + ": " + call.error());
    return pending->finish_json(ipc::refusal());
  }

  if (call->command == ipc::kProgressCall) {
    if (const Json* report = std::get_if<Json>(&call->payload)) w->page()->page_progress(*report);
    return pending->finish_json(ipc::encode_reply(true, nullptr));
  }

  // The page's number for this call, when it can take the reply with its batches.
  std::optional<uint32_t> reply_call;
  if (auto it = call->headers.find(std::string(ipc::kReplyCallHeader)); it != call->headers.end()) {
    uint32_t n = 0;
    const std::string& v = it->second;
    if (!v.empty() && std::from_chars(v.data(), v.data() + v.size(), n) == std::from_chars_result{v.data() + v.size(), {}}) {
      reply_call = n;
    }
    call->headers.erase(it);
  }

  Request req;
  req.name = std::move(call->command);
  req.payload = std::move(call->payload);
  req.headers = std::move(call->headers);
  req.webview = w->page();
  // The reply is written as JSON on the replying thread; WebKit is only touched on the main thread.
  auto send = [pending, page = std::weak_ptr<GtkPage>(w->page()), reply_call](ipc::HttpReply r) {
    auto reply = std::make_shared<ipc::HttpReply>(std::move(r));
    auto finish = [pending, page, reply_call, reply] {
      if (reply_call && reply->body.size() >= ipc::kReplyByBatchBytes) {
        auto p = page.lock();
        if (p && p->send_reply(*reply_call, reply->status == 200, reply->body)) {
          return pending->finish(200, "", "application/json",
                                 {{"Cache-Control", "no-store"}, {std::string(ipc::kReplyInBatchHeader), "1"}});
        }
      }
      pending->finish_json(*reply);
    };
    if (on_main_thread()) return finish();
    post_to_main(finish);
  };
  req.responder = Responder([send](bool ok, Json value) { send(ipc::encode_reply(ok, value)); },
                            [send](std::string json_text) { send(ipc::HttpReply{200, std::move(json_text)}); });
  route_call(shell.app(), shell.routes(), std::move(req));
}
}  // namespace

void Shell::on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  ShellWindow* w = self->window_for_view(webkit_uri_scheme_request_get_web_view(request));
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string p = path ? path : "/";
  if (p.rfind(ipc::kIpcPathPrefix, 0) == 0) return self->handle_call(request, w);
  if (!w) {
    // Only the app's own windows load its pages.
    auto pending = std::make_shared<PendingRequest>(request);
    return pending->fail("not a window of the app");
  }
  self->serve_asset(request);
}

void Shell::handle_call(WebKitURISchemeRequest* request, ShellWindow* w) {
  heap_in_use();
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const bool progress_call =
      raw_path && std::string_view(raw_path).substr(ipc::kIpcPathPrefix.size()) == ipc::kProgressCall;
  // The page's progress reports come and go with channel traffic; only calls are timed.
  if (opts_.automation && !progress_call && call_times_.size() < 1000000) {
    call_times_.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
  }
  auto pending = std::make_shared<PendingRequest>(request);
  ipc::HttpRequest http;
  http.method = method_of(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  http.path = path ? path : "";
  http.headers = headers_of(request);
  http.document_uri = document_of(webkit_uri_scheme_request_get_web_view(request));
  if (!w) {
    log::warn(kTarget, "refused a call from a web view that is not the app's");
    return pending->finish_json(ipc::refusal());
  }
  Body body = body_of(request, kOnWorkerBytes);
  http.body = std::move(body.head);
  if (body.rest) {
    // Read and parsed on a worker; the command still runs here, in its turn among the calls.
    const CallOrder::Ticket ticket = call_order_.enter();
    app_->runtime().spawn_blocking_detached(
        [this, ticket, pending, rest = body.rest, http = std::move(http), key = invoke_key_]() mutable {
          auto call = std::make_shared<Result<ipc::Call>>(err("the body of the call could not be read"));
          try {
            if (read_to_end(rest, http.body)) *call = ipc::accept_call(http, key);
          } catch (...) {
          }
          post_to_main([this, ticket, pending, rest, call] {
            g_object_unref(rest);
            call_order_.ready(ticket, [this, pending, call] { run_call(*this, pending, std::move(*call)); });
          });
        });
    return;
  }
  auto call = ipc::accept_call(http, invoke_key_);
  if (call_order_.empty()) return run_call(*this, pending, std::move(call));
  auto held = std::make_shared<Result<ipc::Call>>(std::move(call));
  call_order_.ready(call_order_.enter(), [this, pending, held] { run_call(*this, pending, std::move(*held)); });
}

std::vector<int64_t> Shell::take_call_times() { return std::exchange(call_times_, {}); }

void Shell::serve_asset(WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<PendingRequest>(request);
  const std::string method = method_of(request);
  if (method != "GET" && method != "HEAD") {
    return pending->finish(405, "", "text/plain", {{"Allow", "GET, HEAD"}});
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string url_path = path ? path : "/";
  const app::AssetSet* assets = ctx_.assets;
  std::string policy = ctx_.config.csp;
  // Decompressing is the work here; the pool does it so that a page's many modules load in parallel.
  app_->runtime().spawn_blocking_detached([pending, assets, url_path = std::move(url_path), policy = std::move(policy)] {
    auto served = assets ? app::serve_asset(*assets, url_path, policy) : Result<app::ServedAsset>(err("no assets"));
    post_to_main([pending, served = std::make_shared<Result<app::ServedAsset>>(std::move(served))]() mutable {
      if (!*served) {
        log::warn(kTarget, "cannot serve " + served->error());
        return pending->finish(404, "", "text/plain", {});
      }
      app::ServedAsset& a = **served;
      Headers headers = {{"Cache-Control", "no-cache"}, {"X-Content-Type-Options", "nosniff"}};
      if (a.csp) headers.emplace_back("Content-Security-Policy", *a.csp);
      pending->finish(200, std::move(a.body), a.content_type, headers);
    });
  });
}

void Shell::on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  auto pending = std::make_shared<PendingRequest>(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  ShellWindow* w = self->window_for_view(view);
  if (!w || !ipc::is_app_uri(document_of(view))) {
    log::warn(kTarget, "refused an asset-protocol request from a document that is not the app's");
    return pending->fail("not allowed");
  }
  const std::string method = method_of(request);
  if (method != "GET" && method != "HEAD") return pending->finish(405, "", "text/plain", {{"Allow", "GET, HEAD"}});
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> range;
  for (auto& [name, value] : headers_of(request)) {
    if (g_ascii_strcasecmp(name.c_str(), "range") == 0) range = value;
  }
  std::vector<std::string> scope = self->ctx_.config.asset_protocol_scope;
  const bool head = method == "HEAD";
  self->app_->runtime().spawn_blocking_detached([pending, url_path = std::string(path ? path : ""),
                                                 range = std::move(range), scope = std::move(scope), head] {
    auto file = std::make_shared<Result<app::AssetFile>>(err("asset protocol: the read failed"));
    try {
      *file = app::read_asset_file(url_path, range, scope, head);
    } catch (const std::exception& e) {
      *file = err(std::string("asset protocol: the read failed: ") + e.what());
    }
    post_to_main([pending, file, head] {
      if (!*file) {
        log::debug(kTarget, "asset protocol: " + file->error());
        return pending->fail(file->error());
      }
      app::AssetFile& f = **file;
      // A local file is shown, never run: a page from disk gets no scripts and no network.
      Headers headers = {{"Accept-Ranges", "bytes"},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Content-Security-Policy", "default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'; sandbox"}};
      if (f.content_range) headers.emplace_back("Content-Range", *f.content_range);
      if (head) {
        // The length GET would send, given by header: the empty body's own length would say 0.
        headers.emplace_back("Content-Length", std::to_string(f.content_length));
        GInputStream* none = g_memory_input_stream_new();
        pending->finish_stream(f.status, none, -1, f.content_type, headers);
        g_object_unref(none);
        return;
      }
      if (f.stream) {
        // A large whole file: read by WebKit as the page takes it, never held here.
        GInputStream* in = g_unix_input_stream_new(f.stream.release(), /*close_fd=*/TRUE);
        pending->finish_stream(f.status, in, static_cast<gint64>(f.content_length), f.content_type, headers);
        g_object_unref(in);
        return;
      }
      pending->finish(f.status, std::move(f.body), f.content_type, headers);
    });
  });
}

}  // namespace orvem::host::gtk
