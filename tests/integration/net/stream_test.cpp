// ai_http_stream and lm_ping against servers in the test network.
#include <chrono>
#include <future>
#include <thread>

#include "fixture.h"

namespace orvem::net::testing {
namespace {

class Stream : public NetFixture {
 protected:
  static constexpr uint32_t kChannel = 7;
  Json stream_args(const std::string& url, bool allow = false) {
    Json a = request(url);
    a["allowPrivateNetwork"] = allow;
    a["onEvent"] = orvem::testing::Caller::channel_arg(kChannel);
    return a;
  }
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto& e : events(kChannel)) out.push_back(e.at("kind"));
    return out;
  }
};

// Chunked pieces written one by one, each flushed before the next.
TestServer::Handler chunked(std::vector<std::string> pieces) {
  return [pieces = std::move(pieces)](const SeenRequest&, Connection& c) {
    c.write("HTTP/1.1 200 X\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n");
    for (const auto& p : pieces) {
      char len[16];
      snprintf(len, sizeof len, "%zx\r\n", p.size());
      c.write(std::string(len) + p + "\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    c.write("0\r\n\r\n");
  };
}

TEST_F(Stream, HeadersChunksInOrderThenEnd) {
  TestServer srv("127.0.0.1", chunked({"data: one\n\n", "data: two\n\n", "data: three\n\n"}));
  const Json reply = ok("ai_http_stream", stream_args(srv.url("/v1/stream"), true));
  EXPECT_TRUE(reply.is_null());
  const auto ev = events(kChannel);
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev.front().at("kind"), "headers");
  EXPECT_EQ(ev.front().at("status"), 200);
  EXPECT_EQ(ev.front().at("headers").at("content-type"), "text/event-stream");
  EXPECT_EQ(ev.back(), (Json{{"kind", "end"}}));
  std::string body;
  for (size_t i = 1; i + 1 < ev.size(); ++i) {
    EXPECT_EQ(ev[i].at("kind"), "chunk");
    for (const auto& b : ev[i].at("bytes")) body += static_cast<char>(b.get<int>());
  }
  EXPECT_EQ(body, "data: one\n\ndata: two\n\ndata: three\n\n");
}

TEST_F(Stream, EmptyBodySendsHeadersThenEnd) {
  TestServer srv("127.0.0.1", [](const SeenRequest&, Connection& c) { c.write(response(204)); });
  EXPECT_TRUE(ok("ai_http_stream", stream_args(srv.url(), true)).is_null());
  EXPECT_EQ(kinds(), (std::vector<std::string>{"headers", "end"}));
}

TEST_F(Stream, ADroppedChannelStopsTheReadingAndTheCallRepliesNull) {
  std::promise<void> server_saw_close;
  auto saw = server_saw_close.get_future();
  TestServer srv("127.0.0.1", [&server_saw_close](const SeenRequest&, Connection& c) {
    c.write("HTTP/1.1 200 X\r\ntransfer-encoding: chunked\r\n\r\n");
    // Endless pieces until the client goes away.
    for (int i = 0; i < 100000; ++i) {
      if (!c.write("6\r\npiece\n\r\n")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server_saw_close.set_value();
  });
  auto pending = std::async(std::launch::async, [&] { return NetFixture::call("ai_http_stream", stream_args(srv.url(), true)); });
  ASSERT_TRUE(caller.webview().wait_until([&] { return events(kChannel).size() >= 3; }));
  caller.webview().release_channel(kChannel);
  const auto reply = pending.get();
  EXPECT_TRUE(reply.done);
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
  const auto k = kinds();
  EXPECT_EQ(std::count(k.begin(), k.end(), "end"), 0);
  EXPECT_EQ(std::count(k.begin(), k.end(), "error"), 0);
  EXPECT_EQ(saw.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(Stream, RefusalsAreEventsAndRejectionsRequestRulesOnlyRejections) {
  EXPECT_EQ(error("ai_http_stream", stream_args("http://169.254.169.254/")), "host not allowed: 169.254.169.254");
  EXPECT_EQ(events(kChannel), (std::vector<Json>{{{"kind", "error"}, {"message", "host not allowed: 169.254.169.254"}}}));

  TestServer srv(kPublicA, [](const SeenRequest&, Connection& c) { c.write(response(200, "x")); });
  Json args = stream_args(srv.url_as("provider.test"));
  args["headers"] = {{"Connection", "close"}};
  EXPECT_EQ(error("ai_http_stream", args), "header not allowed: Connection");
  EXPECT_EQ(events(kChannel).size(), 1u);  // only the earlier one
  EXPECT_EQ(srv.connections(), 0);
}

TEST_F(Stream, ABodyCutShortIsAnErrorEventAndARejection) {
  TestServer srv("127.0.0.1", [](const SeenRequest&, Connection& c) {
    c.write("HTTP/1.1 200 X\r\ncontent-length: 100\r\n\r\nonly-part");
  });
  const std::string e = error("ai_http_stream", stream_args(srv.url(), true));
  EXPECT_TRUE(e.starts_with("request or response body error for url (" + srv.url() + ")")) << e;
  const auto ev = events(kChannel);
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.front().at("kind"), "headers");
  EXPECT_EQ(ev.back(), (Json{{"kind", "error"}, {"message", e}}));
}

class Ping : public NetFixture {};

TEST_F(Ping, ProbesModelsOnLoopbackWithoutOptIn) {
  TestServer srv("127.0.0.1", [](const SeenRequest& r, Connection& c) {
    if (r.target == "/v1/models") return (void)c.write(response(200, "{}"));
    if (r.target == "/moved/models") return (void)c.write(response(301, "", {{"Location", "/v1/models"}}));
    c.write(response(404));
  });
  EXPECT_EQ(ok("lm_ping", {{"baseUrl", "  " + srv.url("/v1///") + " "}}), 200);
  EXPECT_EQ(ok("lm_ping", {{"baseUrl", srv.url("/nothing")}}), 404);
  EXPECT_EQ(ok("lm_ping", {{"baseUrl", srv.url("/moved")}}), 301);
  EXPECT_EQ(srv.requests().back().target, "/moved/models");
  EXPECT_EQ(srv.connections(), 3);
  for (const char* empty : {"  ", "///", " / "}) EXPECT_EQ(error("lm_ping", {{"baseUrl", empty}}), "empty base url");
  EXPECT_EQ(error("lm_ping", {{"baseUrl", "http://169.254.169.254"}}), "host not allowed: 169.254.169.254");
  EXPECT_EQ(error("lm_ping", {{"baseUrl", "ftp://x"}}), "scheme not allowed: ftp");
}

TEST_F(Ping, ASilentServerFailsAfterAboutFiveSeconds) {
  TestServer silent("127.0.0.1", [](const SeenRequest&, Connection& c) { c.hold_until_closed(); });
  const auto t0 = std::chrono::steady_clock::now();
  const std::string e = error("lm_ping", {{"baseUrl", silent.url()}});
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(e.starts_with("error sending request for url (" + silent.url("/models") + ")")) << e;
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
}

}  // namespace
}  // namespace orvem::net::testing
