// The call boundary: which requests become calls, and what a call looks like afterwards.
#include <gtest/gtest.h>

#include <set>

#include "host/invoke_key.h"
#include "host/ipc_wire.h"

namespace orvem::host::ipc {
namespace {

// Twenty characters, the length make_invoke_key produces. good_call sends it as the last header,
// which the refusal cases rely on.
constexpr std::string_view kKey = "0123456789abcdefghij";

HttpRequest good_call() {
  HttpRequest r;
  r.method = "POST";
  r.path = "/ipc/get_launch_dir";
  r.headers = {{"Content-Type", "application/json"}, {"Orvem-Invoke-Key", std::string(kKey)}};
  r.body = "{\"a\":1}";
  r.document_uri = "orvem://localhost/index.html";
  return r;
}

// Z85 turns each four bytes into five characters, so these eight bytes give ten.
TEST(InvokeKey, Z85MatchesTheReferenceVector) {
  const uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
}

// Twenty Z85 characters carry sixteen bytes, and fifty fresh keys must all differ.
TEST(InvokeKey, FreshKeysAreTwentyZ85CharactersAndDiffer) {
  const std::string z85 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto key = make_invoke_key();
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 20u);
    EXPECT_EQ(key->find_first_not_of(z85), std::string::npos);
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// Only identical text matches. An empty key matches nothing, not even another empty one.
TEST(InvokeKey, MatchesOnlyTheSameText) {
  EXPECT_TRUE(invoke_key_matches(kKey, kKey));
  EXPECT_FALSE(invoke_key_matches(kKey, "0123456789abcdefghiJ"));
  EXPECT_FALSE(invoke_key_matches(kKey, "0123456789abcdefghi"));
  EXPECT_FALSE(invoke_key_matches(kKey, ""));
  EXPECT_FALSE(invoke_key_matches("", ""));
}

TEST(IpcWire, AppUriIsTheAppOriginExactly) {
  struct Case {
    const char* uri;
    bool app;
  } cases[] = {
      {"orvem://localhost", true},
      {"orvem://localhost/", true},
      {"orvem://localhost/settings.html?tab=models", true},
      {"orvem://localhost?x", true},
      {"orvem://localhost.evil.example/", false},
      {"orvem://localhost:8080/", false},
      {"orvem://localhostx/", false},
      {"http://localhost/", false},
      {"http://127.0.0.1:9999/page.html", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
}

// The command is the path after /ipc/ and the JSON body becomes the payload. Header names are
// lowercased, and the invoke key header is removed before the call goes on.
TEST(IpcWire, AcceptsTheAppsCallAndStripsTheKey) {
  auto call = accept_call(good_call(), kKey);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "get_launch_dir");
  ASSERT_TRUE(std::holds_alternative<Json>(call->payload));
  EXPECT_EQ(std::get<Json>(call->payload), Json({{"a", 1}}));
  EXPECT_EQ(call->headers.count("orvem-invoke-key"), 0u);
  EXPECT_EQ(call->headers.at("content-type"), "application/json");
}

// Each case changes one thing in the accepted request. The key must appear once, so even a
// repeated correct key is refused. An Origin header must be the app's own, and a body nested far
// beyond real payloads is refused rather than parsed.
TEST(IpcWire, RefusesEverythingThatIsNotTheAppsCall) {
  struct Case {
    const char* why;
    void (*change)(HttpRequest&);
  } cases[] = {
      {"no key", [](HttpRequest& r) { r.headers.pop_back(); }},
      {"wrong key", [](HttpRequest& r) { r.headers.back().second = "0123456789abcdefghiX"; }},
      {"key twice", [](HttpRequest& r) { r.headers.emplace_back("orvem-invoke-key", std::string(kKey)); }},
      {"foreign document", [](HttpRequest& r) { r.document_uri = "http://127.0.0.1:8000/"; }},
      {"look-alike document", [](HttpRequest& r) { r.document_uri = "orvem://localhost.example/"; }},
      {"opaque document", [](HttpRequest& r) { r.document_uri = "data:text/html,x"; }},
      {"foreign origin header", [](HttpRequest& r) { r.headers.emplace_back("Origin", "http://127.0.0.1:8000"); }},
      {"null origin header", [](HttpRequest& r) { r.headers.emplace_back("origin", "null"); }},
      {"GET", [](HttpRequest& r) { r.method = "GET"; }},
      {"not the call path", [](HttpRequest& r) { r.path = "/index.html"; }},
      {"no command", [](HttpRequest& r) { r.path = "/ipc/"; }},
      {"bad JSON", [](HttpRequest& r) { r.body = "{"; }},
      {"JSON nested too deeply", [](HttpRequest& r) { r.body = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"; }},
  };
  for (const auto& c : cases) {
    HttpRequest r = good_call();
    c.change(r);
    EXPECT_FALSE(accept_call(r, kKey)) << c.why;
  }
}

TEST(IpcWire, TheAppsOwnOriginHeaderIsFine) {
  HttpRequest r = good_call();
  r.headers.emplace_back("Origin", "orvem://localhost");
  EXPECT_TRUE(accept_call(r, kKey));
}

// Valid %XX escapes are decoded, including a trailing space. Malformed or cut-short escapes such
// as %zz and %4 are kept as written.
TEST(IpcWire, CommandNamesArePercentDecodedExactly) {
  HttpRequest r = good_call();
  r.path = "/ipc/plugin%3Awindow%7Cstart_dragging";
  EXPECT_EQ(accept_call(r, kKey)->command, "plugin:window|start_dragging");
  r.path = "/ipc/git_status%20";
  EXPECT_EQ(accept_call(r, kKey)->command, "git_status ");
  r.path = "/ipc/a%zz%4";
  EXPECT_EQ(accept_call(r, kKey)->command, "a%zz%4");
}

// An octet-stream body stays a byte string. The body is built with an explicit length of 5 so that
// its leading NUL is included.
TEST(IpcWire, RawBodiesStayBytesWithTheirHeaders) {
  HttpRequest r = good_call();
  r.path = "/ipc/pty_write";
  r.headers = {{"Content-Type", "application/octet-stream"}, {"X-Pty-Id", "7"}, {"orvem-invoke-key", std::string(kKey)}};
  r.body = std::string("\x00\xff\x1b[A", 5);
  auto call = accept_call(r, kKey);
  ASSERT_TRUE(call);
  ASSERT_TRUE(std::holds_alternative<std::string>(call->payload));
  EXPECT_EQ(std::get<std::string>(call->payload), r.body);
  EXPECT_EQ(call->headers.at("x-pty-id"), "7");
}

// Invalid UTF-8 is replaced by U+FFFD rather than dropped. Success gives status 200, an error 400
// with the message as a JSON string, and a refusal 403.
TEST(IpcWire, RepliesAreValidUtf8Json) {
  const Json bad = Json(std::string("a\xff" "b"));
  EXPECT_EQ(to_json_text(bad), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(encode_reply(true, Json{{"x", 1}}).status, 200);
  auto rejected = encode_reply(false, Json("Command nope not found"));
  EXPECT_EQ(rejected.status, 400);
  EXPECT_EQ(rejected.body, "\"Command nope not found\"");
  EXPECT_EQ(refusal().status, 403);
}

// Both the plugin: prefix and the bar are required.
TEST(IpcWire, FacilityIdentifiersSplitAtTheBar) {
  auto n = parse_facility_command("plugin:window-state|restore_state");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->facility, "window-state");
  EXPECT_EQ(n->command, "restore_state");
  EXPECT_FALSE(parse_facility_command("plugin:window"));
  EXPECT_FALSE(parse_facility_command("window|show"));
}

// A leading slash in the page is not doubled.
TEST(IpcWire, AppPageUrisAreUnderTheAppOrigin) {
  EXPECT_EQ(app_page_uri("index.html"), "orvem://localhost/index.html");
  EXPECT_EQ(app_page_uri("settings.html?tab=models"), "orvem://localhost/settings.html?tab=models");
  EXPECT_EQ(app_page_uri("/x"), "orvem://localhost/x");
}

}  // namespace
}  // namespace orvem::host::ipc
