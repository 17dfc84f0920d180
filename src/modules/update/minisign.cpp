/*
 * Parses minisign public key and signature texts into fixed-size structs and checks signatures
 * with libsodium, which is loaded only when a check runs. Both parsers split the text into lines,
 * skip or require the comment lines, and decode base64 payloads whose first two bytes name the
 * algorithm, followed by the eight-byte key id and then the key or signature. verify compares key
 * ids, checks the file signature (over the data or over its BLAKE2b hash), then checks the global
 * signature over signature plus trusted comment, and returns the comment only when both pass.
 */
#include "modules/update/minisign.h"

#include <cstring>
#include <vector>

#include "modules/fs/image.h"
#include "modules/update/sodium_library.h"

namespace orvem::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Strict base64 with padding; nothing when the text is not that or decodes to another length.
// No libsodium here: the update check at start reads the key in every build, and only a signature
// to check is worth loading it for.
bool decode_exact(std::string_view text, uint8_t* out, size_t want) {
  // An empty line is refused before any decoding is tried.
  if (text.empty()) return false;
  Result<std::string> bytes = fs::base64_decode(text);
  // The decoded length must match exactly: 42 bytes for a key line, 74 for a signature line, 64
  // for a global signature.
  if (!bytes || bytes->size() != want) return false;
  std::memcpy(out, bytes->data(), want);
  return true;
}

// The lines of a small text file, without their "\n" or "\r\n"; a final newline ends the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n" gives ["a", "b"] and "a\n\nb" gives ["a", "", "b"]; a trailing newline
  // adds no empty line because the loop stops once the text is used up.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // minisign shows the id as a little-endian number.
  for (size_t i = id.size(); i-- > 0;) {
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 0xF];
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  size_t at = 0;
  // The untrusted comment line is optional, so a text holding only the key line is accepted.
  if (at < lines.size() && lines[at].substr(0, kUntrusted.size()) == kUntrusted) ++at;
  if (at >= lines.size()) return err("malformed public key: no key line");
  // Blank lines after the key line are tolerated; any other text makes the key invalid.
  for (size_t i = at + 1; i < lines.size(); ++i)
    if (!lines[i].empty()) return err("malformed public key: text after the key line");
  uint8_t raw[42];
  // The 42 bytes are two algorithm bytes, the eight-byte key id and the 32-byte Ed25519 key,
  // copied out below.
  if (!decode_exact(lines[at], raw, sizeof raw)) return err("malformed public key: not a base64 key of 42 bytes");
  if (raw[0] != 'E' || raw[1] != 'd') return err("malformed public key: unsupported key algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw + 2, 8);
  std::memcpy(key.key.data(), raw + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) return err("malformed signature: expected four lines");
  if (lines[0].substr(0, kUntrusted.size()) != kUntrusted)
    return err("malformed signature: the first line is not an untrusted comment");
  if (lines[2].substr(0, kTrusted.size()) != kTrusted)
    return err("malformed signature: the third line is not a trusted comment");
  uint8_t raw[74];
  if (!decode_exact(lines[1], raw, sizeof raw))
    return err("malformed signature: not a base64 signature of 74 bytes");
  Signature sig;
  // The two leading bytes pick the mode: "ED" marks a signature over the BLAKE2b hash of the file,
  // "Ed" one over the file itself; anything else is refused.
  if (raw[0] == 'E' && raw[1] == 'D') {
    sig.prehashed = true;
  } else if (raw[0] == 'E' && raw[1] == 'd') {
    sig.prehashed = false;
  } else {
    return err("malformed signature: unsupported signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw + 2, 8);
  std::memcpy(sig.signature.data(), raw + 10, 64);
  // The prefix checked above, including its space, is cut off and the rest of the line is kept
  // verbatim, since the global signature covers exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (!decode_exact(lines[3], sig.global_signature.data(), sig.global_signature.size()))
    return err("malformed signature: not a base64 global signature of 64 bytes");
  return sig;
}

Status verify_trusted_comment(const PublicKey& key, const Signature& sig) {
  // libsodium is loaded before the key ids are compared, so a missing library is reported even for
  // a mismatched key.
  auto lib = sodium_library();
  if (!lib) return std::move(lib).take_error();
  if (sig.key_id != key.key_id)
    return err("signature key id " + key_id_text(sig.key_id) + " does not match the public key " +
               key_id_text(key.key_id));
  // The signed message is the 64 raw signature bytes followed by the comment text, with no
  // separator.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  // libsodium returns 0 only when the signature verifies; any other value is a mismatch.
  if ((*lib)->sign_verify_detached(sig.global_signature.data(),
                                   reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                   signed_comment.size(), key.key.data()) != 0)
    return err("trusted comment signature does not match");
  return ok_status();
}

Result<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  auto loaded = sodium_library();
  if (!loaded) return std::move(loaded).take_error();
  const SodiumLibrary& lib = **loaded;
  if (sig.key_id != key.key_id)
    return err("signature key id " + key_id_text(sig.key_id) + " does not match the public key " +
               key_id_text(key.key_id));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int rc;
  if (sig.prehashed) {
    // The hash is unkeyed BLAKE2b (null key, length 0) with the largest output, 64 bytes, and that
    // hash is what the signature is checked against.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    lib.generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    rc = lib.sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    rc = lib.sign_verify_detached(sig.signature.data(), bytes, data.size(), key.key.data());
  }
  if (rc != 0) return err("signature does not match the file");
  // The trusted comment is checked only after the file signature holds; both must pass before the
  // comment is returned.
  if (Status comment = verify_trusted_comment(key, sig); !comment) return std::move(comment).take_error();
  return sig.trusted_comment;
}

Result<std::string> verify(std::string_view public_key_text, std::string_view signature_text,
                           std::string_view data) {
  // The key is parsed first, so a malformed key is reported even when the signature is malformed
  // too.
  Result<PublicKey> key = parse_public_key(public_key_text);
  if (!key) return std::move(key).take_error();
  Result<Signature> sig = parse_signature(signature_text);
  if (!sig) return std::move(sig).take_error();
  return verify(*key, *sig, data);
}

}  // namespace orvem::update
