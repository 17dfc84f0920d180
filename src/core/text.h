// Text helpers shared by every area: UTF-8 decoding and checks, Unicode white-space trimming and
// lower-casing. Texts are std::string holding UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvem::text {

// Decodes bytes as UTF-8, putting one U+FFFD in place of each maximal ill-formed subpart (the
// Unicode recommended practice): a cut multi-byte character becomes one replacement character.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Length of the longest prefix of `bytes` that does not end inside an incomplete (but so far
// valid) multi-byte character. Bytes after it may still complete a character.
size_t utf8_complete_prefix(std::string_view bytes);

// Unicode White_Space property.
bool is_white_space(char32_t c);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Full Unicode lower-casing (context-free, as a language-neutral locale does).
std::string to_lower(std::string_view s);
std::string ascii_lower(std::string_view s);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t c);

}  // namespace orvem::text
