/*
 * Tests the update path: reading a release archive, which must hold exactly the program, one
 * speech recogniser module and one web process extension, and installing a signed release over a
 * program folder with its lib/orvem beside it. Archives come from tar_gz or the release script and
 * are signed through the minisign helper, and each install goes through install_release with a
 * target naming the running module interface and extension protocol. The install tests inspect
 * what is left on disk file by file, to show the three parts are replaced together, older versions
 * stay only while the running program still needs them, and a refusal or failure leaves the old
 * program with what it loads. The last test checks the base64 key setting against libsodium's own
 * decoder.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "modules/update/install.h"
#include "modules/update/release_archive.h"
#include "support/temp_dir.h"
#include "unit/update/minisign_tool.h"
#include "unit/update/release_tool.h"

namespace orvem::update {
namespace {

// Tiny shell programs whose output shows which version is installed.
constexpr const char* kOld = "#!/bin/sh\necho 1.0.0\n";
constexpr const char* kNew = "#!/bin/sh\necho 1.1.0\n";
// Old contents, compared byte for byte to see whether an install touched them.
constexpr const char* kOldModule = "old module, interface 1";
constexpr const char* kOldExtension = "old extension, protocol 1";
// 1048576 bytes, the unpacked size past which read_release_archive refuses, as the error text
// below shows.
constexpr uint64_t kUnpackCap = 1u << 20;

// Sorted file names in dir, so tests can assert that nothing but the expected files is left,
// temporary files included.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReleaseArchive, WhatTheReleaseScriptMakesReadsBackByteForByte) {
  orvem::testing::TempDir dir;
  minisign({"-G", "-W", "-p", dir / "k.pub", "-s", dir / "k.key"});
  std::string program(70000, '\0');
  // 70000 bytes spread over all byte values, zeros included, so any text handling or size limit
  // would show in the read-back.
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>(i * 7 + i / 251);
  dir.write("build/bin/orvem-built", program);
  dir.write("build/lib/orvem-recogniser.so.3", "module bytes\n");
  dir.write("build/lib/web-process-4/orvem-page.so", "extension bytes\n");
  const std::string archive =
      release_archive(dir / "build/bin/orvem-built", dir / "build/lib/orvem-recogniser.so.3",
                      dir / "build/lib/web-process-4/orvem-page.so", "2.0.0", "linux-test", dir.mkdir("out"), dir / "k.key");
  // module_abi and page_protocol come from the names: the .3 suffix and the web-process-4 folder.
  auto read = read_release_archive(slurp(archive), kUnpackCap);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->program, program);
  EXPECT_EQ(read->module, "module bytes\n");
  EXPECT_EQ(read->module_name, "orvem-recogniser.so.3");
  EXPECT_EQ(read->module_abi, 3u);
  EXPECT_EQ(read->extension, "extension bytes\n");
  EXPECT_EQ(read->page_protocol, 4u);
  // Signed for this version and platform, with the key given.
  auto checked = verify(slurp(dir / "k.pub"), slurp(archive + ".minisig"), slurp(archive));
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(*checked, "version:2.0.0 platform:linux-test");
}

// The release script refuses an extension that is not in a folder naming its protocol: the archive
// would carry it under a name no program looks for.
TEST(ReleaseArchive, TheScriptWantsTheExtensionInItsProtocolsFolder) {
  orvem::testing::TempDir dir;
  minisign({"-G", "-W", "-p", dir / "k.pub", "-s", dir / "k.key"});
  dir.write("build/bin/orvem", kNew);
  dir.write("build/lib/orvem-recogniser.so.1", "m");
  const std::string out_dir = dir.mkdir("out");
  // Three refused layouts: a folder without a protocol number, a number with a leading zero, and
  // the right folder with another file name.
  for (const char* extension : {"web-process/orvem-page.so", "web-process-01/orvem-page.so", "web-process-1/other.so"}) {
    dir.write(std::string("build/lib/") + extension, "e");
    proc::SpawnOptions opts;
    // The release script runs through CMake in script mode with -P, its inputs given as -D
    // definitions.
    opts.program = ORVEM_CMAKE_COMMAND;
    opts.args = {"-DPROGRAM=" + (dir / "build/bin/orvem"), "-DMODULE=" + (dir / "build/lib/orvem-recogniser.so.1"),
                 "-DEXTENSION=" + (dir / (std::string("build/lib/") + extension)), "-DVERSION=2.0.0",
                 "-DPLATFORM=linux-test", "-DOUT_DIR=" + out_dir, "-DKEY=" + (dir / "k.key"), "-P",
                 ORVEM_RELEASE_ARCHIVE_SCRIPT};
    proc::RunOptions limits;
    limits.timeout = std::chrono::seconds(60);
    auto out = proc::run(std::move(opts), limits);
    ASSERT_TRUE(out) << out.error();
    EXPECT_FALSE(out->status.success()) << extension;
    std::string said;  // CMake wraps its messages: the words, one space apart
    // Each run of white space becomes one space and leading white space is dropped, so the phrase
    // is found wherever CMake broke the line.
    for (char ch : out->stderr_bytes) {
      const bool space = std::isspace(static_cast<unsigned char>(ch));
      if (!space) {
        said += ch;
      } else if (!said.empty() && said.back() != ' ') {
        said += ' ';
      }
    }
    EXPECT_NE(said.find("is not a web process extension in its web-process-P folder"), std::string::npos)
        << extension << ": " << out->stderr_bytes;
    // A refused extension leaves no archive in the output folder.
    EXPECT_FALSE(std::filesystem::exists(out_dir + "/orvem-2.0.0-linux-test.tar.gz")) << extension;
  }
}

TEST(ReleaseArchive, HoldsTheProgramOneModuleOneExtensionAndNothingElse) {
  // The accepted layout: bin/orvem, one recogniser module with its interface number after .so.,
  // and orvem-page.so in a web-process-N folder.
  const TarEntry program{"bin/orvem", kNew}, module{"lib/orvem/orvem-recogniser.so.2", "m"},
      extension{"lib/orvem/web-process-3/orvem-page.so", "e"};
  const std::string good = tar_gz({program, module, extension});
  // Tar type '5' marks a folder, '2' a symbolic link and '1' a hard link; folder entries and ./
  // prefixes along the accepted paths pass, numbers with a leading zero do not, and any other name
  // or type is refused with its name in the message.
  struct Case {
    const char* what;
    std::string archive;
    std::string error;  // empty: accepted
  } cases[] = {
      {"the three files", good, ""},
      {"with folders and ./", tar_gz({{"./bin/", "", '5'}, {"./bin/orvem", kNew}, {"lib/", "", '5'}, {"lib/orvem/", "", '5'},
                                      {"./lib/orvem/orvem-recogniser.so.2", "m"}, {"lib/orvem/web-process-3/", "", '5'},
                                      {"./lib/orvem/web-process-3/orvem-page.so", "e"}}),
       ""},
      {"no module", tar_gz({program, extension}), "it holds no lib/orvem/orvem-recogniser.so.N"},
      {"no extension", tar_gz({program, module}), "it holds no lib/orvem/web-process-N/orvem-page.so"},
      {"no program", tar_gz({module, extension}), "it holds no bin/orvem"},
      {"an empty program", tar_gz({{"bin/orvem", ""}, module, extension}), "bin/orvem is empty"},
      {"another file", tar_gz({program, module, extension, {"bin/helper", "x"}}),
       "it holds bin/helper, which is not part of a release"},
      {"a way out", tar_gz({{"../bin/orvem", kNew}, module, extension}), "it holds ../bin/orvem, which is not part of a release"},
      {"an absolute path", tar_gz({{"/bin/orvem", kNew}, module, extension}),
       "it holds /bin/orvem, which is not part of a release"},
      {"another folder", tar_gz({{"etc", "", '5'}, program, module, extension}),
       "it holds the folder etc, which is not part of a release"},
      {"a link for the program", tar_gz({{"bin/orvem", "", '2'}, module, extension}), "bin/orvem is not a plain file"},
      {"a hard link", tar_gz({program, {"lib/orvem/orvem-recogniser.so.2", "", '1'}, extension}),
       "lib/orvem/orvem-recogniser.so.2 is not a plain file"},
      {"a link for the extension", tar_gz({program, module, {"lib/orvem/web-process-3/orvem-page.so", "", '2'}}),
       "lib/orvem/web-process-3/orvem-page.so is not a plain file"},
      {"two modules", tar_gz({program, module, extension, {"lib/orvem/orvem-recogniser.so.3", "n"}}),
       "it holds more than one speech recogniser module"},
      {"two extensions", tar_gz({program, module, extension, {"lib/orvem/web-process-4/orvem-page.so", "f"}}),
       "it holds more than one web process extension"},
      {"a module without its version", tar_gz({program, {"lib/orvem/orvem-recogniser.so", "m"}, extension}),
       "it holds lib/orvem/orvem-recogniser.so, which is not part of a release"},
      {"a version with a leading zero", tar_gz({program, {"lib/orvem/orvem-recogniser.so.02", "m"}, extension}),
       "it holds lib/orvem/orvem-recogniser.so.02, which is not part of a release"},
      {"an extension without its protocol", tar_gz({program, module, {"lib/orvem/web-process/orvem-page.so", "e"}}),
       "it holds lib/orvem/web-process/orvem-page.so, which is not part of a release"},
      {"a protocol with a leading zero", tar_gz({program, module, {"lib/orvem/web-process-03/orvem-page.so", "e"}}),
       "it holds lib/orvem/web-process-03/orvem-page.so, which is not part of a release"},
      // WebKit would load any module in the extension's folder.
      {"another module beside the extension", tar_gz({program, module, extension, {"lib/orvem/web-process-3/evil.so", "x"}}),
       "it holds lib/orvem/web-process-3/evil.so, which is not part of a release"},
      {"a folder inside the extension's", tar_gz({program, module, {"lib/orvem/web-process-3/sub", "", '5'}, extension}),
       "it holds the folder lib/orvem/web-process-3/sub, which is not part of a release"},
      {"the extension deeper down", tar_gz({program, module, {"lib/orvem/web-process-3/sub/orvem-page.so", "e"}}),
       "it holds lib/orvem/web-process-3/sub/orvem-page.so, which is not part of a release"},
      {"the program twice", tar_gz({program, module, extension, program}), "it holds bin/orvem twice"},
      {"a broken header", tar_gz({program, module, extension}, /*break_checksum=*/true), "a tar header's checksum does not match"},
      {"not gzip", "#!/bin/sh\necho a program, not an archive\n", "not gzip data: incorrect header check"},
      {"cut short", good.substr(0, good.size() / 2), "it ends early"},
      {"bytes after it", good + "tail", "bytes follow the compressed data"},
      {"past the unpacking cap", tar_gz({{"bin/orvem", std::string(kUnpackCap, 'z')}, module, extension}),
       "it unpacks to more than 1048576 bytes"},
  };
  // Accepted archives yield the same three files whatever their folder entries; refused ones carry
  // the common prefix before the case's reason.
  for (const auto& c : cases) {
    auto r = read_release_archive(c.archive, kUnpackCap);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(r->program, kNew) << c.what;
      EXPECT_EQ(r->module_abi, 2u) << c.what;
      EXPECT_EQ(r->extension, "e") << c.what;
      EXPECT_EQ(r->page_protocol, 3u) << c.what;
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), "the update archive is not valid: " + c.error) << c.what;
  }
}

// A program folder and a lib/orvem/ beside it, as installing makes them, with the old program, module
// (interface 1) and extension (protocol 1) in place.
class InstallRelease : public ::testing::Test {
 protected:
  // Two key pairs: good, whose public key becomes key_, and other, for a release signed by a key
  // the install must refuse.
  void SetUp() override {
    keys_ = dir_.mkdir("keys");
    for (const char* k : {"good", "other"})
      minisign({"-G", "-W", "-p", keys_ + "/" + k + ".pub", "-s", keys_ + "/" + k + ".key"});
    bin_ = dir_.mkdir("prefix/bin");
    lib_ = dir_.mkdir("prefix/lib/orvem");
    program_ = dir_.write("prefix/bin/orvem", kOld);
    // Mode 0750, so a later test can see the install keep the program's mode.
    ASSERT_EQ(chmod(program_.c_str(), 0750), 0);
    dir_.write("prefix/lib/orvem/orvem-recogniser.so.1", kOldModule);
    dir_.write("prefix/lib/orvem/web-process-1/orvem-page.so", kOldExtension);
    auto key = parse_public_key(slurp(keys_ + "/good.pub"));
    ASSERT_TRUE(key) << key.error();
    key_ = *key;
  }

  // A release signed by `key`: the new program, a module of interface `abi` and an extension of
  // protocol `protocol`.
  struct Release {
    std::string archive, signature;
  };
  // Each call writes a new numbered archive in keys_ and signs it with the trusted comment
  // version:1.1.0; entries, when given, replace the default three files.
  Release release(uint32_t abi, uint32_t protocol = 1, const std::string& key = "good", std::vector<TarEntry> entries = {}) {
    if (entries.empty())
      entries = {{"bin/orvem", kNew},
                 {module_name(abi), "new module " + std::to_string(abi)},
                 {extension_name(protocol), "new extension " + std::to_string(protocol)}};
    const std::string path = dir_.write("keys/release-" + std::to_string(++made_) + ".tar.gz", tar_gz(entries));
    minisign({"-S", "-s", keys_ + "/" + key + ".key", "-t", "version:1.1.0", "-m", path, "-x", path + ".minisig"});
    return {slurp(path), slurp(path + ".minisig")};
  }
  // Archive paths of a module and an extension, as the default release lays them out.
  static std::string module_name(uint32_t abi) { return "lib/orvem/orvem-recogniser.so." + std::to_string(abi); }
  static std::string extension_name(uint32_t protocol) {
    return "lib/orvem/web-process-" + std::to_string(protocol) + "/orvem-page.so";
  }

  // running_abi and running_protocol tell install_release which module and extension the running
  // program uses, which decides what old files it keeps.
  InstallTarget target(uint32_t running_abi = 1, uint32_t running_protocol = 1) const {
    return {program_, lib_, running_abi, running_protocol};
  }

  // Asserts the fixture's starting state: the old program runs and each folder holds only the old
  // files.
  void expect_old_three() {
    EXPECT_EQ(run_program(program_), "1.0.0\n");
    EXPECT_EQ(entries(bin_), std::vector<std::string>{"orvem"}) << "nothing left beside the program";
    EXPECT_EQ(entries(lib_), (std::vector<std::string>{"orvem-recogniser.so.1", "web-process-1"}))
        << "nothing left beside the module";
    EXPECT_EQ(slurp(lib_ + "/orvem-recogniser.so.1"), kOldModule);
    EXPECT_EQ(entries(lib_ + "/web-process-1"), std::vector<std::string>{"orvem-page.so"})
        << "nothing left beside the extension";
    EXPECT_EQ(slurp(lib_ + "/web-process-1/orvem-page.so"), kOldExtension);
  }

  orvem::testing::TempDir dir_;
  std::string keys_, bin_, lib_, program_;
  PublicKey key_;
  int made_ = 0;
};

TEST_F(InstallRelease, TheProgramItsModuleAndItsExtensionAreReplacedTogether) {
  Release r = release(1);
  // Same interface and protocol as running, so all three files are replaced in place.
  auto done = install_release(target(), r.archive, r.signature, key_, kUnpackCap);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(run_program(program_), "1.1.0\n");
  struct stat st{};
  ASSERT_EQ(stat(program_.c_str(), &st), 0);
  // 07777 keeps the permission bits together with setuid, setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "the program keeps its mode";
  EXPECT_EQ(slurp(lib_ + "/orvem-recogniser.so.1"), "new module 1");
  EXPECT_EQ(slurp(lib_ + "/web-process-1/orvem-page.so"), "new extension 1");
  EXPECT_EQ(entries(bin_), std::vector<std::string>{"orvem"});
  EXPECT_EQ(entries(lib_), (std::vector<std::string>{"orvem-recogniser.so.1", "web-process-1"}));
  EXPECT_EQ(entries(lib_ + "/web-process-1"), std::vector<std::string>{"orvem-page.so"});
}

// A release whose module has a new interface puts it beside the old one, which the old program, still
// running until it restarts, keeps loading; the next update takes the old one away.
TEST_F(InstallRelease, AModuleOfANewInterfaceGoesBesideTheOldOneUntilTheNextUpdate) {
  Release r = release(2);
  // Installed with interface 1 running, so .so.1 stays beside the new .so.2.
  auto done = install_release(target(1), r.archive, r.signature, key_, kUnpackCap);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(run_program(program_), "1.1.0\n");
  EXPECT_EQ(entries(lib_), (std::vector<std::string>{"orvem-recogniser.so.1", "orvem-recogniser.so.2", "web-process-1"}));
  EXPECT_EQ(slurp(lib_ + "/orvem-recogniser.so.1"), kOldModule);
  EXPECT_EQ(slurp(lib_ + "/orvem-recogniser.so.2"), "new module 2");

  // Now running with interface 2: the next release's module replaces that one, and 1 goes.
  Release next = release(2);
  // With interface 2 running and 2 in the release, .so.1 is neither needed by the running program
  // nor part of the release, so it goes.
  done = install_release(target(2), next.archive, next.signature, key_, kUnpackCap);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(entries(lib_), (std::vector<std::string>{"orvem-recogniser.so.2", "web-process-1"}));
}

// Likewise an extension of a new protocol: in a folder of its own beside the old one, which the old
// program's new web processes keep loading until it restarts; the next update takes the old one away.
TEST_F(InstallRelease, AnExtensionOfANewProtocolGoesBesideTheOldOneUntilTheNextUpdate) {
  Release r = release(1, 2);
  auto done = install_release(target(1, 1), r.archive, r.signature, key_, kUnpackCap);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(run_program(program_), "1.1.0\n");
  EXPECT_EQ(entries(lib_), (std::vector<std::string>{"orvem-recogniser.so.1", "web-process-1", "web-process-2"}));
  EXPECT_EQ(slurp(lib_ + "/web-process-1/orvem-page.so"), kOldExtension);
  EXPECT_EQ(entries(lib_ + "/web-process-2"), std::vector<std::string>{"orvem-page.so"});
  EXPECT_EQ(slurp(lib_ + "/web-process-2/orvem-page.so"), "new extension 2");
  struct stat st{};
  ASSERT_EQ(stat((lib_ + "/web-process-2/orvem-page.so").c_str(), &st), 0);
  // The new extension gets 0755, not the program's 0750.
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "a new extension is loadable by all, as installed";

  Release next = release(1, 2);
  // Running protocol 2 now, so web-process-1 is removed while .so.1, the running and released
  // interface, stays.
  done = install_release(target(1, 2), next.archive, next.signature, key_, kUnpackCap);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(entries(lib_), (std::vector<std::string>{"orvem-recogniser.so.1", "web-process-2"}));
}

TEST_F(InstallRelease, LinksToTheProgramItsModuleAndItsExtensionKeepPointingAtTheReplacedFiles) {
  const std::string real_program = dir_.write("store/orvem-real", kOld);
  const std::string real_module = dir_.write("store/module-real", kOldModule);
  const std::string real_extension = dir_.write("store/page-real", kOldExtension);
  ASSERT_EQ(chmod(real_program.c_str(), 0755), 0);
  ASSERT_EQ(unlink(program_.c_str()), 0);
  ASSERT_EQ(unlink((lib_ + "/orvem-recogniser.so.1").c_str()), 0);
  ASSERT_EQ(unlink((lib_ + "/web-process-1/orvem-page.so").c_str()), 0);
  // Each of the three names becomes a link into store.
  dir_.symlink(real_program, "prefix/bin/orvem");
  dir_.symlink(real_module, "prefix/lib/orvem/orvem-recogniser.so.1");
  dir_.symlink(real_extension, "prefix/lib/orvem/web-process-1/orvem-page.so");

  Release r = release(1);
  auto done = install_release(target(), r.archive, r.signature, key_, kUnpackCap);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(std::filesystem::is_symlink(program_));
  EXPECT_TRUE(std::filesystem::is_symlink(lib_ + "/orvem-recogniser.so.1"));
  // The new content goes into the link targets, and the links themselves stay.
  EXPECT_EQ(slurp(real_program), kNew);
  EXPECT_EQ(slurp(real_module), "new module 1");
  EXPECT_TRUE(std::filesystem::is_symlink(lib_ + "/web-process-1/orvem-page.so"));
  EXPECT_EQ(slurp(real_extension), "new extension 1");
  // No temporary file is left beside the targets either.
  EXPECT_EQ(entries(dir_ / "store"), (std::vector<std::string>{"module-real", "orvem-real", "page-real"}));
}

TEST_F(InstallRelease, ARefusedReleaseChangesNothing) {
  const Release good = release(2);
  std::string tampered = good.archive;
  // Flipping one bit in the middle of the archive is enough to break the signature.
  tampered[tampered.size() / 2] ^= 0x20;
  std::string comment_changed = good.signature;
  // 13 is the length of version:1.1.0, replaced by text of the same length so only the trusted
  // comment's content changes.
  comment_changed.replace(comment_changed.find("version:1.1.0"), 13, "version:9.9.9");
  const Release other_key = release(2, 2, "other");
  // no_module, no_extension and stray_file carry good signatures, so their refusals show a valid
  // signature alone does not let a bad archive in.
  const Release no_module = release(2, 2, "good", {{"bin/orvem", kNew}, {extension_name(2), "e"}});
  const Release no_extension = release(2, 2, "good", {{"bin/orvem", kNew}, {module_name(2), "m"}});
  const Release stray_file =
      release(2, 2, "good", {{"bin/orvem", kNew}, {module_name(2), "m"}, {extension_name(2), "e"}, {"bin/evil", "x"}});

  struct Case {
    const char* what;
    std::string archive, signature;
    std::string error_start;
  } cases[] = {
      {"a tampered archive", tampered, good.signature, "signature does not match the file"},
      {"a cut archive", good.archive.substr(0, good.archive.size() / 2), good.signature,
       "signature does not match the file"},
      {"an empty download", "", good.signature, "signature does not match the file"},
      {"a tampered trusted comment", good.archive, comment_changed, "trusted comment signature does not match"},
      {"another key's signature", other_key.archive, other_key.signature, "signature key id "},
      {"no signature", good.archive, "", "malformed signature: "},
      {"a signed archive without the module", no_module.archive, no_module.signature,
       "the update archive is not valid: it holds no lib/orvem/orvem-recogniser"},
      {"a signed archive without the extension", no_extension.archive, no_extension.signature,
       "the update archive is not valid: it holds no lib/orvem/web-process-N/orvem-page.so"},
      {"a signed archive with a stray file", stray_file.archive, stray_file.signature,
       "the update archive is not valid: it holds bin/evil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs against the fixture's state, since expect_old_three shows the previous
    // refusal changed nothing.
    auto r = install_release(target(), c.archive, c.signature, key_, kUnpackCap);
    ASSERT_FALSE(r);
    // Only the start of the message is compared, as the tail differs by case.
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    expect_old_three();
  }
}

// The program's rename fails after the module's and the extension's went in (the program's name is
// taken by a folder, so the rename cannot replace it): a module of a new interface and an extension of
// a new protocol, with its folder, are taken away again, and nothing is left behind but what the old
// program needs. Ones of the same version stay: the old program loads them as well as its own.
TEST_F(InstallRelease, AFailurePartWayLeavesTheOldProgramWithWhatItLoads) {
  // A folder now takes the program's name, so the final rename onto it fails after the module and
  // extension have gone in.
  ASSERT_EQ(unlink(program_.c_str()), 0);
  dir_.write("prefix/bin/orvem/occupied", "x");
  struct Case {
    const char* what;
    uint32_t abi, protocol;
    std::string module, extension;  // what is left in the old program's names
  } cases[] = {
      {"new versions", 2, 2, kOldModule, kOldExtension},
      {"the same versions", 1, 1, "new module 1", "new extension 1"},
      {"a new module, the same extension", 2, 1, kOldModule, "new extension 1"},
      {"the same module, a new extension", 1, 2, "new module 1", kOldExtension},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The old module and extension are written back each time, since a same-version case leaves
    // new contents in their names.
    dir_.write("prefix/lib/orvem/orvem-recogniser.so.1", kOldModule);
    dir_.write("prefix/lib/orvem/web-process-1/orvem-page.so", kOldExtension);
    // release increments made_, so each case signs a fresh archive file.
    Release r = release(c.abi, c.protocol);
    auto done = install_release(target(), r.archive, r.signature, key_, kUnpackCap);
    ASSERT_FALSE(done);
    // The error names the program path the rename could not replace.
    EXPECT_TRUE(done.error().starts_with("rename into " + program_ + ": ")) << done.error();
    // bin holds only orvem, the occupied folder, so no temporary program file is left.
    EXPECT_EQ(entries(bin_), std::vector<std::string>{"orvem"});
    EXPECT_EQ(entries(lib_), (std::vector<std::string>{"orvem-recogniser.so.1", "web-process-1"}));
    EXPECT_EQ(slurp(lib_ + "/orvem-recogniser.so.1"), c.module);
    EXPECT_EQ(entries(lib_ + "/web-process-1"), std::vector<std::string>{"orvem-page.so"});
    EXPECT_EQ(slurp(lib_ + "/web-process-1/orvem-page.so"), c.extension);
  }
}

// The extension's folder cannot take the new file (its name is taken by a folder): nothing of the
// new release stays, not even a module of a new interface, and the program is the old one.
TEST_F(InstallRelease, AnExtensionThatCannotBePutInPlaceLeavesTheOldProgram) {
  // A folder takes the new extension's name inside web-process-2, which also makes web-process-2
  // exist before the install.
  dir_.write("prefix/lib/orvem/web-process-2/orvem-page.so/occupied", "x");
  Release r = release(2, 2);
  auto done = install_release(target(), r.archive, r.signature, key_, kUnpackCap);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("rename into " + lib_ + "/web-process-2/orvem-page.so: ")) << done.error();
  EXPECT_EQ(run_program(program_), "1.0.0\n");
  // web-process-2 stays because it was there before, and no orvem-recogniser.so.2 is left.
  EXPECT_EQ(entries(lib_), (std::vector<std::string>{"orvem-recogniser.so.1", "web-process-1", "web-process-2"}));
  EXPECT_EQ(entries(lib_ + "/web-process-2"), std::vector<std::string>{"orvem-page.so"}) << "no temporary file is left";
  EXPECT_EQ(slurp(lib_ + "/web-process-1/orvem-page.so"), kOldExtension);
}

TEST(ConfiguredPublicKey, TheBuildSettingIsBase64OfAKeyFile) {
  orvem::testing::TempDir dir;
  minisign({"-G", "-W", "-p", dir / "k.pub", "-s", dir / "k.key"});
  std::string file = slurp(dir / "k.pub");
  std::string b64(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drop the terminating NUL that sodium_bin2base64 writes and the encoded length counts.
  b64.resize(b64.size() - 1);
  auto key = configured_public_key(b64);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key_id, parse_public_key(file)->key_id);
  // A key made here is not taken for the placeholder.
  EXPECT_FALSE(is_placeholder_key(*key));

  // The placeholder a default build carries is a well-formed key nobody holds the secret of.
  auto placeholder = configured_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=");
  ASSERT_TRUE(placeholder) << placeholder.error();
  EXPECT_EQ(key_id_text(placeholder->key_id), "0000000000000000");
  EXPECT_TRUE(is_placeholder_key(*placeholder));

  for (const char* bad : {"not base64!", "", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
    auto r = configured_public_key(bad);
    ASSERT_FALSE(r) << bad;
    // Each of these settings fails, with a message starting with the 21 characters of malformed
    // public key:.
    EXPECT_EQ(r.error().substr(0, 21), "malformed public key:") << bad;
  }

  // The setting is read without libsodium, and takes exactly the base64 libsodium takes: strict
  // padding, no other characters, no stray bits after the last byte.
  const std::string good = b64;
  // Cases around padding, white space, truncation and the URL-safe alphabet, each judged against
  // libsodium's verdict.
  for (const std::string& text :
       {good, good + "=", good + "\n", " " + good, good.substr(0, good.size() - 1), good.substr(0, good.size() - 2),
       good.substr(0, good.size() - 2) + "=A", std::string("AB=="), std::string("AA=="), std::string("AAA="),
       std::string("AAB="), std::string("A==="), std::string("AAAA===="), std::string("AA-_"), std::string("AA+/")}) {
    // The buffer is one byte longer than the text, more than any decoding of it needs.
    std::vector<unsigned char> bin(text.size() + 1);
    size_t len = 0;
    const char* end = nullptr;
    // libsodium counts as taking the text only if it decodes without error and consumes every
    // character.
    const bool sodium_takes = sodium_base642bin(bin.data(), bin.size(), text.data(), text.size(), nullptr, &len, &end,
                                                sodium_base64_VARIANT_ORIGINAL) == 0 &&
                              end == text.data() + text.size();
    auto r = configured_public_key(text);
    // The result passes or fails for a reason other than base64 exactly when libsodium takes the
    // text, so later key checks do not affect this comparison.
    EXPECT_EQ(r || r.error() != "malformed public key: the setting is not base64", sodium_takes) << text;
  }
}

}  // namespace
}  // namespace orvem::update
