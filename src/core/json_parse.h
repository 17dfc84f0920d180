// The one way to parse JSON that comes from outside the program: files on disk, request bodies,
// other programs' output. Every failure is an error value, never an exception. Nesting deeper than
// the limit is refused like any other damage, because copying, comparing and printing a value recurse
// once per level: a file of a few hundred thousand "[" would otherwise end the process on every start.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace orvem {

// Far deeper than any settings, chat or protocol message nests; shallow enough for any thread's stack.
inline constexpr size_t kMaxJsonDepth = 512;

struct JsonReadRules {
  size_t max_depth = kMaxJsonDepth;
  // A member named twice in one object is an error ("duplicate field \"name\"") instead of the later
  // one silently winning.
  bool unique_keys = false;
  // For files the program rewrites: a number that would be written back as another value (an
  // integer beyond 64 bits, more digits than a double holds, a magnitude a double cannot hold) is an
  // error starting with kInexactNumber, so that a rewrite never changes what it does not own.
  bool exact_numbers = false;
};

inline constexpr std::string_view kInexactNumber = "number cannot be written back exactly: ";

// The value of `text`, which must be exactly one JSON value (white space around it allowed). The error
// is the parser's message (without the library's "[json.exception...]" tag), "JSON nested deeper than
// N levels", or one of the rules' texts above.
Result<Json> parse_json_bounded(std::string_view text, size_t max_depth = kMaxJsonDepth);
Result<Json> parse_json_bounded(std::string_view text, const JsonReadRules& rules);

}  // namespace orvem
