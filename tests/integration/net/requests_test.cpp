// ai_http_request against servers in the test network: what reaches the server, what comes back,
// and every target the rules refuse, with decoys that must see no connection.
#include <chrono>
#include <thread>

#include "fixture.h"

namespace orvem::net::testing {
namespace {

const auto kHello = [](const SeenRequest&, Connection& c) { c.write(response(200, "hello")); };

class Requests : public NetFixture {};

TEST_F(Requests, RefusedTargetsNeverConnect) {
  TestServer loop("127.0.0.1", kHello);
  TestServer meta(kMetadata, kHello);
  TestServer priv(kPrivate, kHello);
  TestServer pub(kPublicA, kHello);
  const std::string lp = std::to_string(loop.port()), mp = std::to_string(meta.port());
  const std::string opt_in = " resolves to a private/loopback address; this endpoint requires explicit opt-in";
  struct Case {
    std::string url;
    bool allow;
    std::string error;
  } cases[] = {
      {"http://127.0.0.1:" + lp + "/", false, "host 127.0.0.1" + opt_in},
      {"http://0x7f.1:" + lp + "/", false, "host 127.0.0.1" + opt_in},
      {"http://2130706433:" + lp + "/", false, "host 127.0.0.1" + opt_in},
      {"http://0177.0.0.1:" + lp + "/", false, "host 127.0.0.1" + opt_in},
      {"http://localhost:" + lp + "/", false, "host localhost" + opt_in},
      {"http://[::ffff:127.0.0.1]:" + lp + "/", false, "host [::ffff:7f00:1]" + opt_in},
      {"http://10.9.8.7:" + std::to_string(priv.port()) + "/", false, "host 10.9.8.7" + opt_in},
      {"http://twofold.test:" + std::to_string(pub.port()) + "/", false, "host twofold.test" + opt_in},
      {"http://169.254.169.254:" + mp + "/latest/meta-data/", false, "host not allowed: 169.254.169.254"},
      {"http://169.254.169.254:" + mp + "/latest/meta-data/", true, "host not allowed: 169.254.169.254"},
      {"http://0xa9.0xfe.0xa9.0xfe:" + mp + "/", true, "host not allowed: 169.254.169.254"},
      {"http://[::ffff:169.254.169.254]:" + mp + "/", true, "host not allowed: [::ffff:a9fe:a9fe]"},
      {"http://meta-alias.test:" + mp + "/", true, "host not allowed: meta-alias.test"},
      {"http://mixed.test:" + mp + "/", true, "host not allowed: mixed.test"},
      {"http://metadata.google.internal:" + mp + "/", true, "host not allowed: metadata.google.internal"},
      {"http://user:secret@provider.test:" + std::to_string(pub.port()) + "/", true, "userinfo in url is not allowed"},
      {"ftp://provider.test/", true, "scheme not allowed: ftp"},
      {"file:///etc/passwd", true, "scheme not allowed: file"},
      {"provider.test/v1", true, "invalid url: relative URL without a base"},
  };
  for (const auto& c : cases) {
    Json args = request(c.url);
    args["allowPrivateNetwork"] = c.allow;
    EXPECT_EQ(error("ai_http_request", args), c.error) << c.url;
  }
  EXPECT_EQ(loop.connections(), 0);
  EXPECT_EQ(meta.connections(), 0);
  EXPECT_EQ(priv.connections(), 0);
  EXPECT_EQ(pub.connections(), 0);
  // A name the resolver does not know.
  EXPECT_TRUE(error("ai_http_request", request("http://nowhere.test/")).starts_with("dns: "));
}

TEST_F(Requests, WhatTheServerSeesAndWhatComesBack) {
  TestServer pub(kPublicA, [](const SeenRequest& r, Connection& c) {
    c.write(response(201, "got " + r.body,
                     {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"X-Plain", "ok"}, {"X-High", "caf\xc3\xa9"}}));
  });
  Json args = request(pub.url_as("provider.test", "/v1/chat?x=1"), "POST");
  args["headers"] = {{"Authorization", "Bearer sk-test"}, {"X-Trace", "t1"}};
  args["body"] = Json::array({104, 105});
  const Json reply = ok("ai_http_request", args);
  EXPECT_EQ(reply.at("status"), 201);
  EXPECT_EQ(body_of(reply), "got hi");
  const Json& h = reply.at("headers");
  EXPECT_EQ(h.at("set-cookie"), "b=2");
  EXPECT_EQ(h.at("x-plain"), "ok");
  EXPECT_FALSE(h.contains("x-high"));
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "headers", "body"}));

  ASSERT_EQ(pub.requests().size(), 1u);
  const SeenRequest seen = pub.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/chat?x=1");
  EXPECT_EQ(seen.body, "hi");
  EXPECT_EQ(seen.headers.at("host"), "provider.test:" + std::to_string(pub.port()));
  EXPECT_EQ(seen.headers.at("authorization"), "Bearer sk-test");
  EXPECT_EQ(seen.headers.at("content-length"), "2");
  // Nothing the caller did not ask for.
  for (const char* absent : {"accept", "content-type", "expect", "user-agent", "transfer-encoding", "cookie"}) {
    EXPECT_FALSE(seen.headers.count(absent)) << absent;
  }
}

TEST_F(Requests, ALargeBodyGoesWithoutAnExpectHandshake) {
  TestServer pub(kPublicA, [](const SeenRequest& r, Connection& c) {
    c.write(response(200, std::to_string(r.body.size()) + (r.headers.count("expect") ? " expect" : "")));
  });
  const std::string big((3 << 20) / 2, 'b');
  Json args = request(pub.url_as("provider.test"), "POST");
  args["headers"] = {{"content-type", "application/octet-stream"}};
  args["body"] = bytes_of(big);
  EXPECT_EQ(body_of(ok("ai_http_request", args)), std::to_string(big.size()));
  EXPECT_EQ(pub.requests().at(0).headers.at("content-type"), "application/octet-stream");
}

TEST_F(Requests, AnyStatusIsAReplyAndMethodsGoAsGiven) {
  TestServer pub(kPublicA, [](const SeenRequest& r, Connection& c) {
    if (r.method == "HEAD") return (void)c.write("HTTP/1.1 200 X\r\ncontent-length: 100\r\n\r\n");
    c.write(response(404, "no " + r.method));
  });
  Json reply = ok("ai_http_request", request(pub.url_as("provider.test", "/missing")));
  EXPECT_EQ(reply.at("status"), 404);
  EXPECT_EQ(body_of(reply), "no GET");
  reply = ok("ai_http_request", request(pub.url_as("provider.test"), "get"));
  EXPECT_EQ(body_of(reply), "no get");
  // A HEAD answer announces a body it does not carry: the call must not wait for one.
  reply = ok("ai_http_request", request(pub.url_as("provider.test"), "HEAD"));
  EXPECT_EQ(reply.at("status"), 200);
  EXPECT_EQ(reply.at("body"), Json::array());
  // IPv6 public address given as the host.
  TestServer v6(kPublicV6, kHello);
  reply = ok("ai_http_request", request(v6.url()));
  EXPECT_EQ(body_of(reply), "hello");
  // A name whose only address is IPv6.
  reply = ok("ai_http_request", request(v6.url_as("v6.test")));
  EXPECT_EQ(body_of(reply), "hello");
  EXPECT_EQ(v6.requests().back().headers.at("host"), "v6.test:" + std::to_string(v6.port()));
}

TEST_F(Requests, BadMethodsAndHeadersFailBeforeAnyConnection) {
  TestServer pub(kPublicA, kHello);
  struct Case {
    Json headers;
    std::string method;
    std::string error;
  } cases[] = {
      {{{"Host", "evil.example"}}, "GET", "header not allowed: Host"},
      {{{"content-length", "1"}}, "GET", "header not allowed: content-length"},
      {{{"X-Key", "a\nX-Injected: 1"}}, "GET", "header value contains control bytes: X-Key"},
      {Json::object(), "GET /x", "invalid HTTP method"},
  };
  for (const auto& c : cases) {
    Json args = request(pub.url_as("provider.test"), c.method);
    args["headers"] = c.headers;
    EXPECT_EQ(error("ai_http_request", args), c.error);
  }
  EXPECT_EQ(pub.connections(), 0);
}

TEST_F(Requests, ConnectionFailuresAndSlowServers) {
  // Nothing listens on this port of a public address.
  int unused_port;
  { TestServer probe(kPublicA, kHello); unused_port = probe.port(); }
  const std::string url = "http://provider.test:" + std::to_string(unused_port) + "/x";
  EXPECT_TRUE(error("ai_http_request", request(url)).starts_with("error sending request for url (" + url + ")"));

  // Once connected, a slow answer is waited for.
  TestServer slow(kPublicA, [](const SeenRequest&, Connection& c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    c.write(response(200, "late"));
  });
  EXPECT_EQ(body_of(ok("ai_http_request", request(slow.url_as("provider.test")))), "late");
}

TEST_F(Requests, AHugeBodyHitsTheCap) {
  TestServer huge(kPublicA, [](const SeenRequest&, Connection& c) {
    const std::string piece(1 << 20, 'x');
    if (!c.write("HTTP/1.1 200 X\r\ncontent-length: " + std::to_string(40 << 20) + "\r\n\r\n")) return;
    for (int i = 0; i < 40; ++i) {
      if (!c.write(piece)) return;
    }
  });
  const std::string e = error("ai_http_request", request(huge.url_as("provider.test")));
  EXPECT_EQ(e, "request or response body error for url (" + huge.url_as("provider.test") +
                   "): the response body is larger than 16 MiB");
}

TEST_F(Requests, ProxiesFromTheEnvironmentAreIgnored) {
  TestServer proxy(kProxyDecoy, kHello, kProxyDecoyPort);
  TestServer pub(kPublicA, kHello);
  ASSERT_NE(getenv("http_proxy"), nullptr);
  EXPECT_EQ(body_of(ok("ai_http_request", request(pub.url_as("provider.test")))), "hello");
  EXPECT_EQ(pub.connections(), 1);
  EXPECT_EQ(proxy.connections(), 0);
}

}  // namespace
}  // namespace orvem::net::testing
