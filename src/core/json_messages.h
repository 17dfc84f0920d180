// Every message of the JSON argument reader, in one place. The page sees these texts inside
// "invalid args `key` for command `name`: <message>", so their wording is part of the interface:
//   invalid type: integer `5`, expected a string
//   invalid value: integer `70000`, expected u16
//   missing field `kind`
//   unknown variant `Local`, expected `local` or `wsl`
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orvem::jsonmsg {

// How a present value is named in messages: "integer `5`", "string \"a\"", "boolean `true`", "null",
// "sequence", "map", "floating point `1.5`".
std::string unexpected(const Json& v);

// A text in double quotes with quotes, backslashes and control characters escaped, as messages and
// debug texts show it.
std::string debug_quoted(std::string_view s);

// Expectation phrases.
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBool = "a boolean";
inline constexpr std::string_view kSeq = "a sequence";
inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kU16 = "u16";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";

std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);
std::string invalid_length(size_t len, std::string_view expected);
std::string missing_field(std::string_view field);
std::string unknown_variant(std::string_view got, std::initializer_list<std::string_view> variants);

// Typed readers of one present JSON value; the error is the reader's message.
Result<std::string> as_string(const Json& v);
Result<bool> as_bool(const Json& v);
// Unsigned integer of at most `max`, named `type` ("u16", "u32", "u64", "u8") in messages.
Result<uint64_t> as_unsigned(const Json& v, uint64_t max, std::string_view type);
Result<std::vector<std::string>> as_string_list(const Json& v);
Result<std::vector<std::pair<std::string, std::string>>> as_string_map(const Json& v);
Result<std::string> as_byte_list(const Json& v);

// Fields of a record (a JSON object); `record_name` names it in "expected struct NAME".
Result<const Json*> record_object(const Json& v, std::string_view record_name);
Result<std::string> field_string(const Json& obj, std::string_view field);
Result<std::optional<std::string>> field_opt_string(const Json& obj, std::string_view field);
Result<bool> field_bool(const Json& obj, std::string_view field);

}  // namespace orvem::jsonmsg
