// Verification of minisign signatures: an Ed25519 signature over the file (or over its BLAKE2b-512
// hash), tied to a key by an eight-byte key id, and a second signature binding the trusted comment to
// the first. Nothing here touches the disk; callers hand over the texts and the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvem::update {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // signed over BLAKE2b-512 of the file rather than the file itself
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<uint8_t, 64> global_signature{};  // over `signature` followed by the trusted comment
};

// A public key file ("untrusted comment: ..." then the base64 key line) or the key line alone.
// Errors start with "malformed public key: ".
Result<PublicKey> parse_public_key(std::string_view text);

// A signature file: untrusted comment, base64 signature, trusted comment, base64 global signature.
// Errors start with "malformed signature: ".
Result<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it: sixteen upper-case hex digits.
std::string key_id_text(const KeyId& id);

// Checks `sig` for `data` against `key`; on success, the trusted comment. Errors:
// "signature key id {} does not match the public key {}", "signature does not match the file",
// "trusted comment signature does not match", "cannot load libsodium: ...".
Result<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data);

// The key id and the signature over the trusted comment alone: what can be checked before the file
// is at hand. Errors as for `verify`.
Status verify_trusted_comment(const PublicKey& key, const Signature& sig);

// Parses both texts, then verifies.
Result<std::string> verify(std::string_view public_key_text, std::string_view signature_text,
                           std::string_view data);

}  // namespace orvem::update
