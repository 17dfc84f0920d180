#include <gtest/gtest.h>

#include "modules/net/request.h"

namespace orvem::net {
namespace {

std::string build_error(const host::StringMap& headers, const std::string& method = "POST") {
  auto r = build_ai_request(method, headers, std::nullopt);
  return r ? "" : r.error();
}

TEST(BuildAiRequest, HeaderRulesInTheirOrder) {
  struct Case {
    host::StringMap headers;
    const char* error;
  } cases[] = {
      {{{"Host", "evil.example"}}, "header not allowed: Host"},
      {{{"Content-Length", "5"}}, "header not allowed: Content-Length"},
      {{{"TRANSFER-ENCODING", "chunked"}}, "header not allowed: TRANSFER-ENCODING"},
      {{{"expect", "100-continue"}}, "header not allowed: expect"},
      {{{"Proxy-Authorization", "x"}}, "header not allowed: Proxy-Authorization"},
      {{{"x-note", "a\nInjected: 1"}}, "header value contains control bytes: x-note"},
      {{{"x-note", std::string("a\0b", 3)}}, "header value contains control bytes: x-note"},
      {{{"x-note", "a\rb"}}, "header value contains control bytes: x-note"},
      {{{"bad name", "v"}}, "invalid HTTP header name"},
      {{{"", "v"}}, "invalid HTTP header name"},
      {{{"x-note", "a\x01"}}, "failed to parse header value"},
      {{{"x-note", "a\x7f"}}, "failed to parse header value"},
      // The first failing entry decides.
      {{{"ok", "1"}, {"bad name", "v"}, {"host", "h"}}, "invalid HTTP header name"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_error(c.headers), c.error);
  // A refused name is reported before a bad value of the same entry.
  EXPECT_EQ(build_error({{"Host", "a\nb"}}), "header not allowed: Host");
  // The text names the header, never its value.
  EXPECT_EQ(build_error({{"Authorization", "Bearer sk-secret\n"}}), "header value contains control bytes: Authorization");
}

TEST(BuildAiRequest, MethodsAreTokensUsedAsGiven) {
  for (const char* ok : {"GET", "get", "PROPFIND", "M-SEARCH"}) {
    auto r = build_ai_request(ok, std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(r->method, ok);
  }
  for (const char* bad : {"", "GET /", "G\nET", "GET:"}) {
    EXPECT_EQ(build_error({}, bad), "invalid HTTP method") << bad;
  }
}

TEST(BuildAiRequest, ACaseVariantReplacesTheEarlierHeader) {
  auto r = build_ai_request("POST", host::StringMap{{"X-Key", "one"}, {"Accept", "a"}, {"x-key", "two"}, {"x-empty", ""}},
                            std::string("hi"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers, (std::vector<std::pair<std::string, std::string>>{{"x-key", "two"}, {"accept", "a"}, {"x-empty", ""}}));
  EXPECT_EQ(*r->body, "hi");
}

TEST(RedirectedRequest, MethodBodyAndCredentials) {
  HttpRequestSpec post{"POST",
                       {{"authorization", "Bearer k"}, {"x-api-key", "k"}, {"cookie", "c"}, {"content-type", "application/json"},
                        {"accept", "text/event-stream"}},
                       std::string("{}")};
  for (long s : {301L, 302L, 303L}) {
    auto r = redirected_request(post, s, true);
    EXPECT_EQ(r.method, "GET") << s;
    EXPECT_FALSE(r.body) << s;
    EXPECT_FALSE(r.has_header("content-type")) << s;
    EXPECT_TRUE(r.has_header("authorization")) << s;
  }
  for (long s : {307L, 308L}) {
    auto r = redirected_request(post, s, true);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(*r.body, "{}");
    EXPECT_TRUE(r.has_header("content-type"));
  }
  auto cross = redirected_request(post, 307, false);
  EXPECT_FALSE(cross.has_header("authorization"));
  EXPECT_FALSE(cross.has_header("x-api-key"));
  EXPECT_FALSE(cross.has_header("cookie"));
  EXPECT_TRUE(cross.has_header("accept"));
  HttpRequestSpec head{"HEAD", {}, std::nullopt};
  EXPECT_EQ(redirected_request(head, 302, true).method, "HEAD");
}

TEST(ResponseHeaders, LowerCaseNamesVisibleValuesLastWins) {
  ResponseHeaders h;
  for (const char* line : {"Content-Type: application/json\r\n", "Set-Cookie: a=1\r\n", "set-cookie: b=2\r\n",
                           "X-Tab:\tv\t1 \r\n", "X-High: caf\xc3\xa9\r\n", "X-Empty:\r\n", " folded continuation\r\n",
                           "Location:   /next  \r\n"}) {
    h.add_line(line);
  }
  EXPECT_EQ(h.to_json(), Json::parse(R"({"content-type":"application/json","set-cookie":"b=2","x-tab":"v\t1",
                                          "x-empty":"","location":"/next"})"));
  EXPECT_EQ(h.raw("location"), "/next");
  EXPECT_EQ(parse_status_line("HTTP/1.1 404 Not Found\r\n"), 404);
  EXPECT_EQ(parse_status_line("HTTP/2 200\r\n"), 200);
  EXPECT_EQ(parse_status_line("X-Foo: HTTP/1.1 200\r\n"), 0);
}

}  // namespace
}  // namespace orvem::net
