// The secret a terminal session's integration scripts put into their marks. Program output can print
// the same escape sequences; only marks that carry the session's key come from the scripts, so only
// those may say what a command was or where the shell is.
//
// Keyed forms: "133;<kind>;k=<key>[;<rest>]" and "7;k=<key>;<url>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvem::pty {

// The environment variable the scripts read the key from, and remove, at start.
inline constexpr std::string_view kMarkKeyEnv = "ORVEM_MARK_KEY";

// 128 random bits as 32 lowercase hex digits.
Result<std::string> generate_mark_key();

// Compares in time that depends on the lengths only.
bool mark_keys_equal(std::string_view a, std::string_view b);

// The payload of an OSC 133 or OSC 7 mark without its key ("133;C;k=K;ls" -> "133;C;ls"), when it
// carries `key`; none for a mark without it or with another one, and for every other payload.
std::optional<std::string> strip_mark_key(std::string_view payload, std::string_view key);

}  // namespace orvem::pty
