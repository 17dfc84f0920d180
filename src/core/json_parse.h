// The one way to parse JSON that comes from outside the program: files on disk, request bodies,
// other programs' output. Nesting deeper than the limit is refused like any other damage, because
// copying, comparing and printing a value recurse once per level: a file of a few hundred thousand
// "[" would otherwise end the process on every start.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace orvem {

// Far deeper than any settings, chat or protocol message nests; shallow enough for any thread's stack.
inline constexpr size_t kMaxJsonDepth = 512;

// The value of `text`, which must be exactly one JSON value (white space around it allowed). The error
// is the parser's message, or "JSON nested deeper than N levels".
Result<Json> parse_json_bounded(std::string_view text, size_t max_depth = kMaxJsonDepth);

}  // namespace orvem
