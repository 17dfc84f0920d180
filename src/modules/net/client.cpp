/*
 * Sends a provider request through libcurl and follows redirects itself. send_pinned loops over
 * hops; run_hop sets up an easy handle whose socket, header and body callbacks share one Hop. The
 * callbacks record in Hop why they stopped the transfer, and after easy_perform run_hop turns that
 * reason and the curl code into a HopResult or an error text. On a Redirect result send_pinned
 * picks the next address list, rewrites the request and adds the previous URL to the visited
 * chain.
 */
#include "modules/net/client.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "modules/net/curl_library.h"

namespace orvem::net {

namespace {

struct EasyFree {
  void operator()(CURL* c) const { curl_library_if_loaded()->easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_library_if_loaded()->slist_free_all(l); }
};

// One hop: one request to one URL and what came back.
struct Hop {
  // Hop only holds references; it lives on run_hop's stack through easy_perform, so the pointers
  // the callbacks receive stay valid.
  Hop(const AiUrl& u, const AddressList& a, const std::vector<AiUrl>& v, const ClientOptions& o, ResponseSink& s)
      : url(u), addrs(a), visited(v), opts(o), sink(s) {}

  const AiUrl& url;
  const AddressList& addrs;
  const std::vector<AiUrl>& visited;
  const ClientOptions& opts;
  ResponseSink& sink;

  long status = 0;
  ResponseHeaders headers;
  bool head_done = false;
  // A callback that returns a short count makes easy_perform fail, so run_hop reads this reason
  // first to tell a deliberate stop from a transfer error.
  enum class Abort { None, Redirect, RedirectError, SinkStop, HeadOnly } abort = Abort::None;
  std::optional<AiUrl> next;
  std::string redirect_error;
  // Lets the error text name the refused address instead of libcurl's generic connect failure.
  bool refused_socket = false;
};

curl_socket_t open_socket(void* data, curlsocktype purpose, curl_sockaddr* addr) {
  auto* hop = static_cast<Hop*>(data);
  auto ip = from_sockaddr(&addr->addr);
  // Only an IP connection whose parsed address appears in the vetted list gets a socket; any other
  // purpose or an unparsable address gets CURL_SOCKET_BAD.
  const bool vetted = purpose == CURLSOCKTYPE_IPCXN && ip &&
                      std::find(hop->addrs.begin(), hop->addrs.end(), *ip) != hop->addrs.end();
  if (!vetted) {
    hop->refused_socket = true;
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket out of programs this process later executes.
  return socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// Called at the end of a final (non-1xx) response head.
size_t finish_head(Hop& hop) {
  // Set before any return, so on_header treats every later header line as a trailer, aborts
  // included.
  hop.head_done = true;
  // A redirect without a Location, with a Location that does not join, or judged other than Follow
  // falls through and reaches the sink as the final response.
  if (hop.opts.follow_redirects && is_redirect_status(hop.status)) {
    if (auto location = hop.headers.raw("location")) {
      auto next = join_url(hop.url, *location);
      if (next) {
        if (hop.opts.https_only && next->scheme != "https") {
          hop.redirect_error = "redirect to a URL that is not https refused";
          hop.abort = Hop::Abort::RedirectError;
          return 0;
        }
        // The chain so far plus this hop's URL, so the target is judged against every URL already
        // visited.
        std::vector<AiUrl> visited = hop.visited;
        visited.push_back(hop.url);
        auto verdict = check_redirect_target(*next, visited, hop.opts.allow_private);
        if (!verdict) {
          hop.redirect_error = verdict.error();
          hop.abort = Hop::Abort::RedirectError;
          return 0;
        }
        if (*verdict == RedirectVerdict::Follow) {
          hop.next = std::move(*next);
          hop.abort = Hop::Abort::Redirect;
          return 0;
        }
      }
    }
  }
  ResponseHead head{hop.status, hop.headers.to_json(), hop.url.href};
  if (!hop.sink.on_head(head)) {
    hop.abort = Hop::Abort::SinkStop;
    return 0;
  }
  if (hop.opts.head_only) {
    hop.abort = Hop::Abort::HeadOnly;
    return 0;
  }
  // on_header uses this only as a boolean: zero aborts the transfer, one continues it.
  return 1;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t len = size * n;
  if (hop.head_done) return len;  // trailers
  const std::string_view line(data, len);
  // libcurl passes status lines through this callback too; a new status line starts a new head, so
  // headers from an interim head are dropped.
  if (const long s = parse_status_line(line)) {
    hop.status = s;
    hop.headers.clear();
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    if (hop.status >= 100 && hop.status < 200) return len;  // an interim head; the real one follows
    // Returning 0 instead of len makes libcurl abort the transfer.
    return finish_head(hop) ? len : 0;
  }
  hop.headers.add_line(line);
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t len = size * n;
  // A zero-length call returns 0, which equals len, so it is not an abort.
  if (len == 0) return 0;
  if (!hop.sink.on_chunk(std::string_view(data, len))) {
    hop.abort = Hop::Abort::SinkStop;
    return 0;
  }
  return len;
}

std::string resolve_entry(const AiUrl& url, const AddressList& addrs) {
  std::string entry = url.host + ":" + std::to_string(url.port_or_default()) + ":";
  for (size_t i = 0; i < addrs.size(); ++i) {
    if (i) entry += ',';
    entry += addrs[i].v6 ? "[" + to_string(addrs[i]) + "]" : to_string(addrs[i]);
  }
  return entry;
}

// with_url("error sending request", u, "timeout") gives "error sending request for url (<href>):
// timeout"; an empty detail drops the colon part.
std::string with_url(std::string_view kind, const AiUrl& url, std::string_view detail) {
  std::string s = std::string(kind) + " for url (" + url.href + ")";
  if (!detail.empty()) s += ": " + std::string(detail);
  return s;
}

struct HopResult {
  Hop::Abort abort;
  std::optional<AiUrl> next;
  long status = 0;
};

Result<HopResult> run_hop(const AiUrl& url, const AddressList& addrs, const HttpRequestSpec& req,
                          const std::vector<AiUrl>& visited, const ClientOptions& opts, ResponseSink& sink) {
  auto loaded = curl_library();
  if (!loaded) return err("builder error: " + loaded.error());
  const CurlLibrary& lib = **loaded;
  std::unique_ptr<CURL, EasyFree> easy(lib.easy_init());
  if (!easy) return err("builder error: could not create an HTTP client");
  CURL* c = easy.get();
  Hop hop(url, addrs, visited, opts, sink);
  // The buffer must outlive easy_perform because libcurl writes its message into it.
  char errbuf[CURL_ERROR_SIZE] = {0};

  lib.easy_setopt(c, CURLOPT_URL, url.href.c_str());
  const char* protocols = opts.https_only ? "https" : "http,https";
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // libcurl never follows a Location itself, so every hop goes through finish_head's checks and a
  // fresh vetted address list.
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easy_setopt(c, CURLOPT_PROXY, "");  // no proxy, and none from the environment
  // Keeps libcurl from using signals for its timeouts in this multithreaded process.
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connect_timeout.count()));
  if (opts.total_timeout.count() > 0) lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(opts.total_timeout.count()));
  if (opts.stall_timeout.count() > 0) {
    // The transfer fails after stall_timeout seconds at under one byte per second.
    lib.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opts.stall_timeout.count()));
  }
  lib.easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  lib.easy_setopt(c, CURLOPT_OPENSOCKETDATA, &hop);
  lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  lib.easy_setopt(c, CURLOPT_HEADERDATA, &hop);
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &hop);

  std::unique_ptr<curl_slist, ListFree> resolve;
  // A literal IP host needs no entry; for a name, the entry pins it to the vetted addresses so
  // libcurl's own resolver is not used for it.
  if (!url.ip) {
    const std::string entry = resolve_entry(url, addrs);
    resolve.reset(lib.slist_append(nullptr, entry.c_str()));
    lib.easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  }

  // The caller's headers, and nothing of libcurl's own beyond what HTTP needs.
  std::unique_ptr<curl_slist, ListFree> headers;
  // slist_append returns the head, which is the same pointer once the list exists, or null on
  // failure with the old list intact; release before reset keeps reset from freeing the list it
  // was just handed.
  auto add = [&](const std::string& line) {
    curl_slist* l = lib.slist_append(headers.get(), line.c_str());
    if (l) {
      headers.release();
      headers.reset(l);
    }
  };
  // In libcurl, "Name;" sends a header with an empty value, and "Name:" with nothing after it
  // removes a header libcurl would add, as Accept, Content-Type and Expect are removed here.
  for (const auto& [name, value] : req.headers) add(value.empty() ? name + ";" : name + ": " + value);
  if (!req.has_header("accept")) add("Accept:");
  if (!req.has_header("content-type")) add("Content-Type:");
  add("Expect:");
  lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  if (req.method == "HEAD") {
    lib.easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.body) {
    lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    lib.easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
    lib.easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    lib.easy_setopt(c, CURLOPT_POSTFIELDS, "");
    lib.easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    // Other methods start from GET, and CUSTOMREQUEST then replaces the verb, e.g. DELETE.
    lib.easy_setopt(c, CURLOPT_HTTPGET, 1L);
    if (req.method != "GET") lib.easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  const CURLcode rc = lib.easy_perform(c);
  // Checked before rc because each deliberate stop also makes easy_perform return an error code.
  switch (hop.abort) {
    case Hop::Abort::Redirect: return HopResult{hop.abort, std::move(hop.next), hop.status};
    case Hop::Abort::RedirectError: return err(with_url("error following redirect", url, hop.redirect_error));
    case Hop::Abort::SinkStop:
    case Hop::Abort::HeadOnly: return HopResult{hop.abort, std::nullopt};
    case Hop::Abort::None: break;
  }
  if (rc == CURLE_OK) return HopResult{Hop::Abort::None, std::nullopt};
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(lib.easy_strerror(rc));
  // A refused socket before any head explains the failure better than libcurl's connect text.
  if (hop.refused_socket && !hop.head_done) detail = "connection to an address that was not vetted refused";
  return err(with_url(hop.head_done ? "request or response body error" : "error sending request", url, detail));
}

bool same_origin(const AiUrl& a, const AiUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

}  // namespace

Result<SendOutcome> send_pinned(const AiUrl& first, const AddressList& first_addrs, const HttpRequestSpec& first_req,
                                const ClientOptions& opts, ResponseSink& sink) {
  AiUrl url = first;
  AddressList addrs = first_addrs;
  HttpRequestSpec req = first_req;
  std::vector<AiUrl> visited;
  while (true) {
    auto hop = run_hop(url, addrs, req, visited, opts, sink);
    if (!hop) return std::move(hop).take_error();
    // Only a sink stop gives Stopped; a head-only stop or a finished transfer is Complete.
    if (hop->abort == Hop::Abort::SinkStop) return SendOutcome::Stopped;
    if (hop->abort != Hop::Abort::Redirect) return SendOutcome::Complete;

    AiUrl next = std::move(*hop->next);
    AddressList next_addrs;
    if (next.host == url.host) {
      next_addrs = addrs;  // the same name stays pinned to what was vetted for it
    } else {
      // A different host is resolved and vetted on this thread before anything connects to it.
      auto vetted = resolve_safe_ips_blocking(next.host, opts.allow_private);
      if (!vetted) return err(with_url("error following redirect", url, vetted.error()));
      next_addrs = std::move(*vetted);
    }
    // The rewrite gets the redirect status and whether the origin stays the same.
    req = redirected_request(req, hop->status, same_origin(url, next));
    visited.push_back(url);
    url = std::move(next);
    addrs = std::move(next_addrs);
  }
}

}  // namespace orvem::net
