// JSON from outside the program: parsed like the library does, refused past the nesting limit without
// recursing, whatever the depth.
#include "core/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace orvem {
namespace {

std::string nested(size_t depth, const std::string& open, const std::string& close, const std::string& inner = "") {
  std::string s;
  s.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonParseBounded, ParsesWhatTheLibraryParses) {
  const char* texts[] = {R"({"b": [1, 2.5, "x", null, true], "a": {"c": -3}})", " 5 ", "\"text\"", "[]", "{}",
                         R"({"k": 1, "k": 2})"};
  for (const char* t : texts) {
    auto r = parse_json_bounded(t);
    ASSERT_TRUE(r) << t << ": " << r.error();
    EXPECT_EQ(r->dump(), Json::parse(t).dump()) << t;
  }
  // Key order is kept, as the interface's replies need.
  EXPECT_EQ(parse_json_bounded(R"({"b": 1, "a": 2})")->begin().key(), "b");
}

TEST(JsonParseBounded, RefusesBrokenText) {
  for (const char* t : {"", "{", "[1,]", "{\"a\" 1}", "1 2", "nul", "[1] x", "\"\\x\""}) {
    auto r = parse_json_bounded(t);
    ASSERT_FALSE(r) << t;
    EXPECT_FALSE(r.error().empty()) << t;
  }
}

TEST(JsonParseBounded, NestingCountsArraysAndObjectsUpToTheLimit) {
  const std::string limit_error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth, "[", "]"), true},
      {nested(kMaxJsonDepth + 1, "[", "]"), false},
      {nested(kMaxJsonDepth / 2, "{\"a\":[", "]}"), true},
      {nested(kMaxJsonDepth / 2, "{\"a\":[", "]}", "[]"), false},
      {nested(kMaxJsonDepth, "{\"k\":", "}", "1"), true},
      {nested(kMaxJsonDepth + 1, "{\"k\":", "}", "1"), false},
      // The file that used to end the process on every start, and an unclosed one.
      {nested(200000, "[", "]"), false},
      {std::string(200000, '['), false},
      {nested(200000, "{\"a\":", "}", "0"), false},
  };
  for (const Case& c : cases) {
    auto r = parse_json_bounded(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text.substr(0, 40) << "... (" << c.text.size() << " bytes)";
    if (!r) {
      EXPECT_EQ(r.error(), limit_error);
    } else {
      Json copy = *r;  // copying recurses once per level
      EXPECT_EQ(copy, *r);
    }
  }
  EXPECT_TRUE(parse_json_bounded("[[[1]]]", 3));
  EXPECT_FALSE(parse_json_bounded("[[[1]]]", 2));
}

}  // namespace
}  // namespace orvem
