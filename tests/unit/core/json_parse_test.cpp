// JSON from outside the program: parsed like the library does, refused past the nesting limit without
// recursing, whatever the depth.
#include "core/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace orvem {
namespace {

// Puts depth copies of open, then inner, then depth copies of close: nested(2, "[", "]", "1")
// gives "[[1]]". The reserve is the exact final size.
std::string nested(size_t depth, const std::string& open, const std::string& close, const std::string& inner = "") {
  std::string s;
  s.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Every accepted text must dump the same as the library's own parse, including a repeated key,
// where the library keeps the later value.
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

// Empty input, unclosed or malformed values, trailing text after a complete value and a bad escape
// must each fail with a non-empty message.
TEST(JsonParseBounded, RefusesBrokenText) {
  for (const char* t : {"", "{", "[1,]", "{\"a\" 1}", "1 2", "nul", "[1] x", "\"\\x\""}) {
    auto r = parse_json_bounded(t);
    ASSERT_FALSE(r) << t;
    EXPECT_FALSE(r.error().empty()) << t;
  }
}

// Each array or object counts as one level, a scalar as none. Each "{\"a\":[" repetition adds two
// levels, so the inner "[]" adds one more on top, past the limit. The 200000-deep cases, closed or
// not, must all fail with the limit message rather than a syntax error.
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
  // The second argument sets the limit: "[[[1]]]" is three levels deep, so 3 accepts it and 2
  // refuses it.
  EXPECT_TRUE(parse_json_bounded("[[[1]]]", 3));
  EXPECT_FALSE(parse_json_bounded("[[[1]]]", 2));
}

// Numbers past the range of a double must fail with the parser's own words, with the library's
// "[json.exception" prefix removed from the text.
TEST(JsonParseBounded, NumbersNoDoubleHoldsAreErrorsWithTheParsersWordsNotExceptions) {
  for (const char* t : {"1e400", "[1, -1e400]", R"({"a": {"b": 1E+999}})"}) {
    auto r = parse_json_bounded(t);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("number overflow"), std::string::npos) << r.error();
  }
  // rfind with position 0 tests that the message starts with the parse error's location.
  EXPECT_EQ(parse_json_bounded("{").error().rfind("parse error at line 1, column 2", 0), 0u);
}

// With exact_numbers, integers in the int64 and uint64 ranges are kept, from -9223372036854775808
// to 18446744073709551615, along with decimals a double writes back unchanged; one step past
// either integer end, extra digits a double cannot hold, and overflow or underflow are refused.
// The error is kInexactNumber followed by the number exactly as written.
TEST(JsonParseBounded, ExactNumbersRefuseWhatWouldBeWrittenBackAsAnotherValue) {
  struct Case {
    const char* text;
    const char* refused;  // the number named in the error; none when the text is kept
  };
  const Case cases[] = {
      {"[0, -0, 1, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615]", nullptr},
      {"[0.1, 1.5, 1.50, 1e2, 1E+2, 2.5e-3, -0.0, 0e10, 1.7976931348623157e308, 5e-324]", nullptr},
      {"[123456789012345678]", nullptr},
      {"[12345678901234567890123]", "12345678901234567890123"},
      {"[18446744073709551616]", "18446744073709551616"},
      {"[-9223372036854775809]", "-9223372036854775809"},
      {"[0.10000000000000000001]", "0.10000000000000000001"},
      {"[1.00000000000000001]", "1.00000000000000001"},
      {R"({"k": [1e400]})", "1e400"},
      {"[-1e400]", "-1e400"},
      {"[1e-400]", "1e-400"},
  };
  for (const Case& c : cases) {
    auto r = parse_json_bounded(c.text, JsonReadRules{.exact_numbers = true});
    if (!c.refused) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      // What is written reads back as the same value, number for number.
      EXPECT_EQ(*parse_json_bounded(r->dump()), *r) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), std::string(kInexactNumber) + c.refused);
    }
  }
  // Without the rule the nearest double is taken, as the library does.
  EXPECT_EQ(parse_json_bounded("[12345678901234567890123]")->dump(), "[1.2345678901234568e+22]");
}

// With unique_keys, the same name in different objects is allowed, but a name repeated within one
// object fails, and the error quotes it JSON-escaped, so q" appears as "q\"". Without the rule the
// later member wins.
TEST(JsonParseBounded, UniqueKeysRefuseAMemberNamedTwiceAtAnyDepth) {
  const JsonReadRules unique{.unique_keys = true};
  EXPECT_TRUE(parse_json_bounded(R"({"a": {"a": 1}, "b": [{"a": 2}, {"a": 3}]})", unique));
  EXPECT_EQ(parse_json_bounded(R"({"a": 1, "b": 2, "a": 3})", unique).error(), "duplicate field \"a\"");
  EXPECT_EQ(parse_json_bounded(R"([{"x": {"q\"": 1, "q\"": 2}}])", unique).error(), "duplicate field \"q\\\"\"");
  EXPECT_EQ(*parse_json_bounded(R"({"a": 1, "a": 3})"), Json::parse(R"({"a": 3})"));
}

}  // namespace
}  // namespace orvem
