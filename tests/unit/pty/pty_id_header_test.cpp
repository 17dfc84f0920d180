/*
 * Checks parse_pty_id_header against a table: a plain decimal id, optionally with one leading plus
 * sign, that fits in 32 bits parses, and anything else gives no id.
 */
#include <gtest/gtest.h>

#include "modules/pty/commands.h"

namespace orvem::pty {
namespace {

TEST(PtyIdHeader, Table) {
  // 4294967295 is the largest uint32_t, so one more is refused. Surrounding white space, a control
  // byte or a non-ASCII byte also refuse the whole value.
  const std::pair<std::string, std::optional<uint32_t>> cases[] = {
      {"7", 7u},
      {"+7", 7u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"\t7", std::nullopt},
      {"-7", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"++7", std::nullopt},
      {"7a", std::nullopt},
      {"\x7f"
       "7",
       std::nullopt},
      {"7\n", std::nullopt},
      {"\xc3\xa9", std::nullopt},
  };
  for (const auto& [value, want] : cases)
    EXPECT_EQ(parse_pty_id_header(value), want) << ::testing::PrintToString(value);
}

}  // namespace
}  // namespace orvem::pty
