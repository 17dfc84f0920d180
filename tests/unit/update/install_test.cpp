#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "modules/update/install.h"
#include "support/temp_dir.h"
#include "unit/update/minisign_tool.h"

namespace orvem::update {
namespace {

constexpr const char* kOld = "#!/bin/sh\necho 1.0.0\n";
constexpr const char* kNew = "#!/bin/sh\necho 1.1.0\n";

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class InstallUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = dir_.mkdir("keys");
    for (const char* k : {"good", "other"})
      minisign({"-G", "-W", "-p", keys_ + "/" + k + ".pub", "-s", keys_ + "/" + k + ".key"});
    dir_.write("keys/new", kNew);
    for (const char* k : {"good", "other"})
      minisign({"-S", "-s", keys_ + "/" + k + ".key", "-t", "orvem 1.1.0", "-m", keys_ + "/new", "-x",
                keys_ + "/" + k + ".sig"});
    bin_ = dir_.mkdir("bin");
    program_ = dir_.write("bin/orvem", kOld);
    ASSERT_EQ(chmod(program_.c_str(), 0755), 0);
    auto key = parse_public_key(slurp(keys_ + "/good.pub"));
    ASSERT_TRUE(key) << key.error();
    key_ = *key;
  }

  orvem::testing::TempDir dir_;
  std::string keys_, bin_, program_;
  PublicKey key_;
};

TEST_F(InstallUpdate, ASignedDownloadReplacesTheProgramWhichThenRunsAtTheNewVersion) {
  ASSERT_EQ(run_program(program_), "1.0.0\n");
  auto r = install_update(program_, kNew, slurp(keys_ + "/good.sig"), key_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(run_program(program_), "1.1.0\n");
  struct stat st{};
  ASSERT_EQ(stat(program_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(entries(bin_), std::vector<std::string>{"orvem"});
}

TEST_F(InstallUpdate, ALinkToTheProgramKeepsPointingAtTheReplacedFile) {
  std::string link = dir_.symlink(program_, "orvem-link");
  auto r = install_update(link, kNew, slurp(keys_ + "/good.sig"), key_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(program_), kNew);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST_F(InstallUpdate, ARefusedDownloadLeavesTheProgramUntouched) {
  const std::string good_sig = slurp(keys_ + "/good.sig");
  std::string tampered = kNew;
  tampered[tampered.size() - 3] = '9';
  std::string comment_changed = good_sig;
  comment_changed.replace(comment_changed.find("orvem 1.1.0"), 11, "orvem 9.9.9");

  struct Case {
    const char* what;
    std::string download, signature;
    std::string error_start;
  } cases[] = {
      {"tampered file", tampered, good_sig, "signature does not match the file"},
      {"cut download", std::string(kNew).substr(0, 12), good_sig, "signature does not match the file"},
      {"empty download", "", good_sig, "signature does not match the file"},
      {"tampered trusted comment", kNew, comment_changed, "trusted comment signature does not match"},
      {"another key's signature", kNew, slurp(keys_ + "/other.sig"), "signature key id "},
      {"no signature", kNew, "", "malformed signature: "},
  };
  for (const auto& c : cases) {
    auto r = install_update(program_, c.download, c.signature, key_);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().substr(0, c.error_start.size()), c.error_start) << c.what << ": " << r.error();
    EXPECT_EQ(slurp(program_), kOld) << c.what;
    EXPECT_EQ(entries(bin_), std::vector<std::string>{"orvem"}) << c.what;
  }
}

TEST(ConfiguredPublicKey, TheBuildSettingIsBase64OfAKeyFile) {
  orvem::testing::TempDir dir;
  minisign({"-G", "-W", "-p", dir / "k.pub", "-s", dir / "k.key"});
  std::string file = slurp(dir / "k.pub");
  std::string b64(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.size() - 1);
  auto key = configured_public_key(b64);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key_id, parse_public_key(file)->key_id);

  // The placeholder a default build carries is a well-formed key nobody holds the secret of.
  auto placeholder = configured_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=");
  ASSERT_TRUE(placeholder) << placeholder.error();
  EXPECT_EQ(key_id_text(placeholder->key_id), "0000000000000000");

  for (const char* bad : {"not base64!", "", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
    auto r = configured_public_key(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().substr(0, 21), "malformed public key:") << bad;
  }
}

}  // namespace
}  // namespace orvem::update
