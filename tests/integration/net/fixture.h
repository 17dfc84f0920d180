// Calls the provider commands the way the page does, inside the test network.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "host/app.h"
#include "support/fake_webview.h"
#include "test_network.h"
#include "test_server.h"

namespace orvem::net::testing {

class NetFixture : public ::testing::Test {
 protected:
  orvem::testing::Reply call(const std::string& name, Json args) { return caller.call(name, std::move(args)); }

  // Records a failure when the call has no reply or fails, but returns the value anyway.
  Json ok(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.done) << name << " did not reply";
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  std::string error(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.done) << name << " did not reply";
    // Only the first 300 characters of a long error value are printed.
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump().substr(0, 300);
    // String errors come back as they are; anything else comes back as dumped JSON.
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }

  static Json request(const std::string& url, const std::string& method = "GET") {
    return Json{{"url", url}, {"method", method}};
  }
  static std::string body_of(const Json& reply) {
    std::string s;
    // The body is an array of byte values. For example, [104, 105] gives "hi".
    for (const auto& b : reply.at("body")) s += static_cast<char>(b.get<int>());
    return s;
  }
  static Json bytes_of(std::string_view s) {
    Json a = Json::array();
    // Going through unsigned char keeps bytes above 127 as 128–255 rather than negative numbers.
    for (unsigned char c : s) a.push_back(c);
    return a;
  }

  // The JSON messages sent on a channel, in order.
  std::vector<Json> events(uint32_t channel) {
    std::vector<Json> out;
    for (const auto& s : caller.webview().sent_on(channel)) {
      // Messages that are raw text rather than JSON are left out.
      if (auto* j = std::get_if<Json>(&s.message)) out.push_back(*j);
    }
    return out;
  }

  // The app runs with two task workers. caller is declared after app, so it is built after it and
  // destroyed before it.
  host::App app{host::Runtime::Options{.task_workers = 2}};
  orvem::testing::Caller caller{app};
};

}  // namespace orvem::net::testing
