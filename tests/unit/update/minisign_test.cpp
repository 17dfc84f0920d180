/*
 * Checks minisign verification against signatures made by the minisign program itself. A fixture
 * makes two key pairs and signs one binary payload three ways. The tests then pass good inputs,
 * altered copies and malformed texts to verify, parse_public_key and parse_signature. Altered
 * texts are made by splitting a file into lines, editing one line or the base64-decoded bytes of
 * one line, and joining them back. Every refusal is checked against its exact error string, so any
 * change to a message must be copied here.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <sstream>

#include "modules/update/minisign.h"
#include "support/temp_dir.h"
#include "unit/update/minisign_tool.h"

namespace orvem::update {
namespace {

// Splits on '\n' only, so a trailing CR stays part of the line. A final newline adds no empty last
// element, so a four-line signature file gives four entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Ends every line, the last one too, with '\n', so join_lines(lines_of(t)) rebuilds a file that
// already ended in a newline.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Uses the standard base64 alphabet. The buffer is sized to the text, which is always enough
// because decoded output is shorter than its base64 form. A decode failure only marks the test as
// failed.
std::vector<uint8_t> b64_decode(const std::string& text) {
  std::vector<uint8_t> out(text.size());
  size_t len = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}

std::string b64_encode(const std::vector<uint8_t>& bin) {
  // sodium_base64_ENCODED_LEN counts the terminating NUL, which is why the result is trimmed
  // below.
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bin.data(), bin.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Two throwaway key pairs and a payload signed with each, made once for the whole suite.
class MinisignVerify : public ::testing::Test {
 protected:
  // Runs once before any test. Keys are made with -W, so signing asks for no password. The -l run
  // makes the legacy-form signature, and a.sig and b.sig share one trusted comment so that only
  // the key differs.
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    dir_ = new orvem::testing::TempDir();
    for (const char* k : {"a", "b"})
      minisign({"-G", "-W", "-p", *dir_ / (std::string(k) + ".pub"), "-s", *dir_ / (std::string(k) + ".key")});
    // Holds a NUL byte and a long run of control bytes, so the payload must be handled as binary
    // and never as C text.
    payload_ = std::string("orvem build\n") + std::string(4096, '\x7f') + std::string(1, '\0') + "end";
    dir_->write("payload", payload_);
    minisign({"-S", "-s", *dir_ / "a.key", "-t", "orvem 1.2.3 linux-x86_64", "-m", *dir_ / "payload", "-x",
              *dir_ / "a.sig"});
    minisign({"-S", "-l", "-s", *dir_ / "a.key", "-t", "legacy form", "-m", *dir_ / "payload", "-x",
              *dir_ / "a_legacy.sig"});
    minisign({"-S", "-s", *dir_ / "b.key", "-t", "orvem 1.2.3 linux-x86_64", "-m", *dir_ / "payload", "-x",
              *dir_ / "b.sig"});
  }
  // Frees the directory object and clears the pointer so that nothing refers to it after the
  // suite.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Reads a fixture file whole, in binary mode.
  static std::string file(const char* name) { return slurp(*dir_ / name); }

  static orvem::testing::TempDir* dir_;
  static std::string payload_;
};
orvem::testing::TempDir* MinisignVerify::dir_ = nullptr;
std::string MinisignVerify::payload_;

// On success verify returns the trusted comment, for both the default and the legacy signature
// form.
TEST_F(MinisignVerify, GoodSignaturesGiveTheTrustedComment) {
  auto r = verify(file("a.pub"), file("a.sig"), payload_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "orvem 1.2.3 linux-x86_64");

  auto legacy = verify(file("a.pub"), file("a_legacy.sig"), payload_);
  ASSERT_TRUE(legacy) << legacy.error();
  EXPECT_EQ(*legacy, "legacy form");

  // The key line alone, and a file written with CRLF line ends, are the same key and signature.
  auto pub_lines = lines_of(file("a.pub"));
  std::string crlf_sig;
  for (const auto& l : lines_of(file("a.sig"))) crlf_sig += l + "\r\n";
  // pub_lines[1] is the base64 key line without its comment line. The signature lines are joined
  // again with CRLF ends.
  EXPECT_TRUE(verify(pub_lines[1], crlf_sig, payload_));
}

TEST_F(MinisignVerify, RefusesEveryAlteration) {
  const std::string pub_a = file("a.pub"), sig_a = file("a.sig"), sig_b = file("b.sig");
  auto pub_b = parse_public_key(file("b.pub"));
  auto key_a = parse_public_key(pub_a);
  ASSERT_TRUE(pub_b && key_a);

  std::string tampered = payload_;
  // Flips the lowest bit of one byte inside the payload, so the file length stays the same and
  // only the content differs.
  tampered[100] ^= 1;

  auto sig_lines = lines_of(sig_a);
  auto comment_changed = sig_lines;
  // Index 2 is the trusted comment line. Changing it draws the trusted-comment error, not the file
  // error.
  comment_changed[2] = "trusted comment: orvem 9.9.9 linux-x86_64";
  auto untrusted_changed = sig_lines;
  untrusted_changed[0] = "untrusted comment: anything at all";

  // B's signature presented under A's key id: the id check passes, the signature must not.
  auto b_lines = lines_of(sig_b);
  auto b_raw = b64_decode(b_lines[1]);
  // Writes A's key id over the decoded bytes from offset 2, so the key id check passes and the
  // refusal must come from the signature itself.
  std::copy(key_a->key_id.begin(), key_a->key_id.end(), b_raw.begin() + 2);
  auto b_as_a = b_lines;
  b_as_a[1] = b64_encode(b_raw);

  // A legacy signature relabelled as prehashed (and back) must not pass either.
  auto relabelled = lines_of(file("a_legacy.sig"));
  auto raw = b64_decode(relabelled[1]);
  // Changes the second byte of the decoded legacy signature and encodes it again, so the text
  // still parses and only verification can refuse it.
  raw[1] = 'D';
  relabelled[1] = b64_encode(raw);

  struct Case {
    const char* what;
    std::string pub, sig, data;
    std::string error;
  } cases[] = {
      {"tampered file", pub_a, sig_a, tampered, "signature does not match the file"},
      {"cut file", pub_a, sig_a, payload_.substr(0, payload_.size() - 1), "signature does not match the file"},
      {"empty file", pub_a, sig_a, "", "signature does not match the file"},
      {"tampered trusted comment", pub_a, join_lines(comment_changed), payload_,
       "trusted comment signature does not match"},
      {"other key's signature", pub_a, sig_b, payload_,
       "signature key id " + key_id_text(pub_b->key_id) + " does not match the public key " +
           key_id_text(key_a->key_id)},
      {"other key's signature under this key id", pub_a, join_lines(b_as_a), payload_,
       "signature does not match the file"},
      {"algorithm relabelled", pub_a, join_lines(relabelled), payload_, "signature does not match the file"},
  };
  // ASSERT stops at the first case that wrongly passes, because r.error() may not be read on a
  // success.
  for (const auto& c : cases) {
    auto r = verify(c.pub, c.sig, c.data);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }

  // The untrusted comment is not signed; changing it changes nothing.
  EXPECT_TRUE(verify(pub_a, join_lines(untrusted_changed), payload_));
}

TEST_F(MinisignVerify, MalformedTextsAreRefusedWithTheirReason) {
  const auto pub = lines_of(file("a.pub"));
  const auto sig = lines_of(file("a.sig"));
  // Returns the signature file as text with line i replaced and the other lines unchanged.
  auto with = [&](size_t i, std::string line) {
    auto l = sig;
    l[i] = std::move(line);
    return join_lines(l);
  };
  auto key_raw = b64_decode(pub[1]);
  // Changing this byte of an otherwise valid decoded key must give the unsupported-algorithm
  // refusal rather than a size or base64 one.
  key_raw[1] = 'X';
  auto sig_raw = b64_decode(sig[1]);
  sig_raw[0] = 'X';

  struct KeyCase {
    std::string text, error;
  } key_cases[] = {
      {"", "malformed public key: no key line"},
      {pub[0] + "\n", "malformed public key: no key line"},
      {pub[1].substr(0, 20), "malformed public key: not a base64 key of 42 bytes"},
      {pub[1] + "AAAA", "malformed public key: not a base64 key of 42 bytes"},
      {"!" + pub[1].substr(1), "malformed public key: not a base64 key of 42 bytes"},
      {pub[1] + "\nextra", "malformed public key: text after the key line"},
      {b64_encode(key_raw), "malformed public key: unsupported key algorithm"},
  };
  // Example: pub[1] + "AAAA" decodes to 3 more bytes, 45 instead of 42. A leading '!' is not
  // base64. Both draw the same size message.
  for (const auto& c : key_cases) {
    auto r = parse_public_key(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }

  struct SigCase {
    std::string text, error;
  } sig_cases[] = {
      {"", "malformed signature: expected four lines"},
      {sig[0] + "\n" + sig[1] + "\n" + sig[2] + "\n", "malformed signature: expected four lines"},
      {join_lines(sig) + "more\n", "malformed signature: expected four lines"},
      {with(0, "comment: x"), "malformed signature: the first line is not an untrusted comment"},
      {with(2, "trusted comment:no space"), "malformed signature: the third line is not a trusted comment"},
      {with(1, sig[1].substr(4)), "malformed signature: not a base64 signature of 74 bytes"},
      {with(1, b64_encode(sig_raw)), "malformed signature: unsupported signature algorithm"},
      {with(3, sig[3] + "=="), "malformed signature: not a base64 global signature of 64 bytes"},
      {with(3, sig[1]), "malformed signature: not a base64 global signature of 64 bytes"},
  };
  // sig[1].substr(4) drops four base64 characters, which is three bytes, leaving 71 instead of 74.
  // Putting sig[1] on the global line gives 74 bytes where 64 are needed.
  for (const auto& c : sig_cases) {
    auto r = parse_signature(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace orvem::update
