/*
 * Checks that JsonText, filled piece by piece, writes exactly the bytes that Json::dump writes for
 * the same value: compact output, no ASCII escaping of wide characters, and invalid UTF-8
 * replaced. One test covers strings alone, including control, cut and stray bytes; the other
 * covers nested arrays and objects, where the writer must place commas and keys itself.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"

namespace orvem {
namespace {

using namespace std::string_literals;

// What the reply writer makes of a value, which text written straight must match byte for byte.
std::string dumped(const Json& v) { return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }

// Each case is written alone and compared with the library's dump of the same string, so control
// characters, DEL, valid multibyte text, a truncated sequence and bytes never valid in UTF-8 must
// all come out as the library's replace handler writes them.
TEST(JsonText, TextsAreWrittenAsTheJsonWriterWritesThem) {
  std::string every_control;
  // Fills the string with every byte from 0 to 0x1f, which the writer must escape.
  for (char c = 0; c < 0x20; ++c) every_control += c;
  const std::string cases[] = {
      "",
      "plain/path.txt",
      "quote \" and backslash \\ and slash /",
      every_control,
      "del \x7f stays",
      "wide 日本語 and emoji 😀, e\xcc\x81",
      "cut \xe6\x97",          // a character cut short
      "stray \xff\xfe bytes",  // never UTF-8
      "nul \0 inside"s,
  };
  for (const auto& s : cases) {
    JsonText out;
    out.string(s);
    // take is called on an rvalue, so the writer's text is handed over and the writer is not used
    // again.
    EXPECT_EQ(std::move(out).take(), dumped(Json(s))) << testing::PrintToString(s);
  }
}

// The calls mirror j below one for one: opt_string(nullopt) must write null and opt_string("x") a
// plain string, and 4294967295u checks that the largest 32-bit unsigned value is written in full.
TEST(JsonText, NestedValuesGetTheirCommasAndKeys) {
  JsonText out;
  out.begin_object();
  out.key("a");
  out.begin_array();
  out.begin_object();
  out.end_object();
  out.begin_array();
  out.end_array();
  out.number(0);
  out.number(4294967295u);
  out.boolean(true);
  out.null();
  out.opt_string(std::nullopt);
  out.opt_string("x");
  out.end_array();
  out.key("k\"ey");
  out.boolean(false);
  out.key("o");
  out.begin_object();
  out.key("n");
  out.null();
  out.end_object();
  out.end_object();
  Json j = Json::object();
  j["a"] = Json::array({Json::object(), Json::array(), 0, 4294967295u, true, nullptr, nullptr, "x"});
  j["k\"ey"] = false;
  j["o"] = Json{{"n", nullptr}};
  EXPECT_EQ(std::move(out).take(), dumped(j));
}

}  // namespace
}  // namespace orvem
