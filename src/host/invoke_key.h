// The per-run invoke key that the page script presents with every command: 16 bytes from the
// system's entropy source written as 20 characters of Z85.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvem::host {

// Z85 text of `bytes` (a multiple of 4 long): each 4-byte group read big-endian and written as five
// base-85 digits, most significant first.
std::string z85_encode(std::span<const uint8_t> bytes);

// A fresh key; the error is the entropy source's OS error.
Result<std::string> make_invoke_key();

// Compares in time that does not depend on where the texts differ.
bool invoke_key_matches(std::string_view expected, std::string_view presented);

}  // namespace orvem::host
