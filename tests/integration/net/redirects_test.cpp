// Redirects are followed by the client itself, each hop checked and pinned again.
#include "fixture.h"

namespace orvem::net::testing {
namespace {

class Redirects : public NetFixture {};

// Every request to this handler gets the given status with a "moved" body and a Location header.
// The status defaults to 302.
TestServer::Handler redirect_to(std::string location, int status = 302) {
  return [location = std::move(location), status](const SeenRequest&, Connection& c) {
    c.write(response(status, "moved", {{"Location", location}}));
  };
}

// The echo shows what a hop carried: method, target and body in brackets.
const auto kEcho = [](const SeenRequest& r, Connection& c) {
  c.write(response(200, r.method + " " + r.target + " [" + r.body + "]"));
};

TEST_F(Redirects, SameNameMayChangePortAndPathAndLosesCredentialsOnTheWay) {
  // Both servers sit at the same address and are reached as provider.test, but on different ports.
  TestServer target(kPublicA, kEcho);
  TestServer start(kPublicA, redirect_to(target.url_as("provider.test", "/next?q=1")));
  Json args = request(start.url_as("provider.test", "/start"), "POST");
  args["headers"] = {{"Authorization", "Bearer sk-test"}, {"x-api-key", "k"}, {"Content-Type", "application/json"},
                     {"X-Trace", "t"}};
  args["body"] = bytes_of("{}");
  const Json reply = ok("ai_http_request", args);
  EXPECT_EQ(reply.at("status"), 200);
  // After a 302, the POST arrives as a GET with an empty body.
  EXPECT_EQ(body_of(reply), "GET /next?q=1 []");
  ASSERT_EQ(target.requests().size(), 1u);
  const auto seen = target.requests()[0].headers;
  // Another port is another origin: the key stays behind; other headers go on.
  EXPECT_FALSE(seen.count("authorization"));
  EXPECT_FALSE(seen.count("x-api-key"));
  // Content-Type is dropped along with the body.
  EXPECT_FALSE(seen.count("content-type"));
  EXPECT_EQ(seen.at("x-trace"), "t");
  // The Host header names the target's port.
  EXPECT_EQ(seen.at("host"), "provider.test:" + std::to_string(target.port()));
}

TEST_F(Redirects, TemporaryAndPermanentKeepMethodBodyAndCredentialsOnTheSameOrigin) {
  // One server answers both: the first request is redirected to its own /final.
  TestServer srv(kPublicA, [](const SeenRequest& r, Connection& c) {
    if (r.target == "/final") {
      c.write(response(200, r.method + " [" + r.body + "] " + (r.headers.count("authorization") ? "auth" : "none")));
    } else {
      c.write(response(r.target == "/t" ? 307 : 308, "", {{"Location", "/final"}}));
    }
  });
  for (const char* path : {"/t", "/p"}) {
    Json args = request(srv.url_as("provider.test", path), "PUT");
    args["headers"] = {{"Authorization", "Bearer sk"}};
    args["body"] = bytes_of("data");
    // Both 307 and 308 keep the method, the body and the Authorization header.
    EXPECT_EQ(body_of(ok("ai_http_request", args)), "PUT [data] auth") << path;
  }
}

TEST_F(Redirects, RefusedHopsReturnTheRedirectItself) {
  TestServer other(kPublicB, [](const SeenRequest&, Connection& c) { c.write(response(200, "other")); });
  TestServer loop("127.0.0.1", [](const SeenRequest&, Connection& c) { c.write(response(200, "loop")); });
  TestServer meta(kMetadata, [](const SeenRequest&, Connection& c) { c.write(response(200, "secret")); });
  struct Case {
    std::string location;
    bool allow;
  } cases[] = {
      // Without the opt-in a redirect may not change the name, nor go to a private address.
      {other.url_as("other.test"), false},
      {loop.url(), false},
      {loop.url_as("0x7f.1"), false},
      {loop.url_as("localhost"), false},
      // Never, whatever the opt-in.
      {meta.url(), true},
      {meta.url_as("[::ffff:169.254.169.254]"), true},
      {meta.url_as("metadata.google.internal"), true},
      {"http://user:pw@" + std::string(kPublicB) + ":" + std::to_string(other.port()) + "/", true},
      {"ftp://" + std::string(kPublicB) + "/", true},
  };
  // Each refused location is tried with all five redirect statuses.
  for (const auto& c : cases) {
    for (int status : {301, 302, 303, 307, 308}) {
      // The start is a public name, or a loopback address when the opt-in is on.
      TestServer start(c.allow ? "127.0.0.1" : kPublicA, redirect_to(c.location, status));
      Json args = request(c.allow ? start.url() : start.url_as("provider.test"));
      args["allowPrivateNetwork"] = c.allow;
      // A refused hop is not an error. The reply is the redirect itself, with its status, Location
      // header and "moved" body.
      const Json reply = ok("ai_http_request", args);
      EXPECT_EQ(reply.at("status"), status) << c.location;
      EXPECT_EQ(reply.at("headers").at("location"), c.location);
      EXPECT_EQ(body_of(reply), "moved");
    }
  }
  // No refused target ever received a connection.
  EXPECT_EQ(other.connections(), 0);
  EXPECT_EQ(loop.connections(), 0);
  EXPECT_EQ(meta.connections(), 0);
}

TEST_F(Redirects, WithTheOptInANewNameIsResolvedAndVettedBeforeConnecting) {
  TestServer meta(kMetadata, kEcho);
  TestServer other(kPublicB, kEcho);
  // The hop names meta-alias.test on the metadata server's port.
  TestServer to_meta("127.0.0.1", redirect_to(meta.url_as("meta-alias.test")));
  Json args = request(to_meta.url());
  args["allowPrivateNetwork"] = true;
  EXPECT_EQ(error("ai_http_request", args),
            "error following redirect for url (" + to_meta.url() + "): host not allowed: meta-alias.test");
  // The error names the host, and the metadata server got no connection, so the check happens
  // before connecting.
  EXPECT_EQ(meta.connections(), 0);

  // With the opt-in, a new name on a public address is followed.
  TestServer to_other("127.0.0.1", redirect_to(other.url_as("other.test", "/x")));
  args = request(to_other.url());
  args["allowPrivateNetwork"] = true;
  EXPECT_EQ(body_of(ok("ai_http_request", args)), "GET /x []");
}

TEST_F(Redirects, TenHopsAreFollowedAndTheEleventhFails) {
  // /hop/N redirects to /hop/N+1 until N reaches the limit in the query.
  TestServer chain(kPublicA, [](const SeenRequest& r, Connection& c) {
    const size_t q = r.target.find("?last=");
    // substr(5) skips "/hop/". For "/hop/3?last=10", q is 6, n is 3 and last is 10.
    const int n = std::stoi(r.target.substr(5, q - 5));
    const int last = std::stoi(r.target.substr(q + 6));
    if (n == last) return (void)c.write(response(200, "end " + std::to_string(n)));
    c.write(response(302, "", {{"Location", "/hop/" + std::to_string(n + 1) + "?last=" + std::to_string(last)}}));
  });
  // Hops 0 to 10 are ten redirects, and the eleventh request is answered with 200.
  EXPECT_EQ(body_of(ok("ai_http_request", request(chain.url_as("provider.test", "/hop/0?last=10")))), "end 10");
  // A chain ending at last=11 would need eleven redirects, so it fails.
  const std::string e = error("ai_http_request", request(chain.url_as("provider.test", "/hop/0?last=11")));
  EXPECT_TRUE(e.starts_with("error following redirect for url (")) << e;
  EXPECT_TRUE(e.ends_with("): too many redirects")) << e;
  // Each request opens its own connection. The first call makes eleven requests. The second also
  // makes eleven, /hop/0 to /hop/10, and its eleventh redirect is not followed.
  EXPECT_EQ(chain.connections(), 11 + 11);
}

}  // namespace
}  // namespace orvem::net::testing
