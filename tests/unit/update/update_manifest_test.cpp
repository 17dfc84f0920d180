/*
 * Tests the update feed logic. It covers semantic-version parsing and precedence, and parsing of
 * the JSON update manifest. It also covers choosing a platform's download only when the feed's
 * version is newer than the running one, and checking that a signature's trusted comment names the
 * offered version and platform. Errors are compared as exact strings, except damaged-feed errors,
 * which are compared by prefix.
 */
#include <gtest/gtest.h>

#include "app/update_manifest.h"

namespace orvem::app {
namespace {

// Parses a version the test expects to be valid. On failure it records the failure and returns a
// default SemVer so the test can go on.
SemVer v(const char* text) {
  auto r = parse_semver(text);
  EXPECT_TRUE(r) << text;
  return r.value_or(SemVer{});
}

TEST(UpdateVersions, PrecedenceFollowsSemanticVersioning) {
  // Each list is in ascending order; every pair is checked both ways.
  const char* ascending[] = {"0.9.0",       "0.9.1",        "0.10.0",      "1.0.0-alpha", "1.0.0-alpha.1",
                             "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",       "1.2.9",        "1.10.0",      "2.0.0"};
  // 14 versions give 196 ordered pairs, including each version with itself, which must compare as
  // 0.
  constexpr size_t n = std::size(ascending);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      int c = compare_versions(v(ascending[i]), v(ascending[j]));
      // compare_versions must return exactly -1, 0 or 1, not just any negative or positive value.
      EXPECT_EQ(c, i < j ? -1 : i > j ? 1 : 0) << ascending[i] << " vs " << ascending[j];
    }
  // Build metadata after '+' takes no part in precedence.
  EXPECT_EQ(compare_versions(v("1.2.3+build.7"), v("1.2.3")), 0);
}

// Two platform entries; the tests below choose between them by platform name.
constexpr const char* kManifest = R"({
  "version": "1.3.0",
  "notes": "Faster scrolling.",
  "date": "2026-12-01T09:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://example.org/orvem-x86_64", "signature": "sig-x86"},
    "linux-aarch64": {"url": "https://example.org/orvem-aarch64", "signature": "sig-arm"}
  }
})";

TEST(UpdateManifest, ParsesTheFeedAndOffersOnlyANewerVersion) {
  auto m = parse_update_manifest(kManifest);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version.text(), "1.3.0");
  EXPECT_EQ(m->notes, "Faster scrolling.");
  EXPECT_EQ(m->date, "2026-12-01T09:00:00Z");
  ASSERT_EQ(m->platforms.size(), 2u);

  // select_update gives an error, an empty optional when nothing is newer, or the chosen entry.
  // 1.2.9 is older than 1.3.0, so the aarch64 entry is chosen.
  auto newer = select_update(*m, v("1.2.9"), "linux-aarch64");
  ASSERT_TRUE(newer && newer->has_value());
  EXPECT_EQ((*newer)->url, "https://example.org/orvem-aarch64");
  EXPECT_EQ((*newer)->signature, "sig-arm");

  // A pre-release of the same version is older than it, so the release is offered.
  auto over_pre = select_update(*m, v("1.3.0-rc.2"), "linux-x86_64");
  ASSERT_TRUE(over_pre && over_pre->has_value());

  // The same version, the same version with build metadata, a newer patch, and a pre-release of a
  // newer major are all not older than 1.3.0, so nothing is offered.
  for (const char* running : {"1.3.0", "1.3.0+local", "1.3.1", "2.0.0-alpha"}) {
    auto none = select_update(*m, v(running), "linux-x86_64");
    ASSERT_TRUE(none) << running;
    EXPECT_FALSE(none->has_value()) << running;
  }
  // No entry for this platform is a clear error only when there is something newer.
  auto missing = select_update(*m, v("1.0.0"), "linux-riscv64");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no update for platform linux-riscv64");
  // At 1.3.0 nothing is newer, so the missing platform is no error.
  EXPECT_TRUE(select_update(*m, v("1.3.0"), "linux-riscv64"));

  // A leading 'v' is dropped from the version, and missing notes and date come out as empty
  // strings.
  auto tagged = parse_update_manifest(R"({"version": "v2.0.0", "platforms": {}})");
  ASSERT_TRUE(tagged) << tagged.error();
  EXPECT_EQ(tagged->version.text(), "2.0.0");
  EXPECT_EQ(tagged->notes, "");
  EXPECT_EQ(tagged->date, "");
}

TEST(UpdateManifest, RefusesDamagedFeeds) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "invalid update manifest: "},
      {"[1]", "invalid update manifest: not a JSON object"},
      {R"({"platforms": {}})", "invalid update manifest: \"version\" is missing or not a string"},
      {R"({"version": 2, "platforms": {}})", "invalid update manifest: \"version\" is missing or not a string"},
      {R"({"version": "1.2", "platforms": {}})", "invalid update manifest: \"version\" is not a version: 1.2"},
      {R"({"version": "1.2.3.4", "platforms": {}})",
       "invalid update manifest: \"version\" is not a version: 1.2.3.4"},
      {R"({"version": "1.2.3", "notes": ["x"], "platforms": {}})",
       "invalid update manifest: \"notes\" is not a string"},
      {R"({"version": "1.2.3", "date": 5, "platforms": {}})", "invalid update manifest: \"date\" is not a string"},
      {R"({"version": "1.2.3"})", "invalid update manifest: \"platforms\" is missing or not an object"},
      {R"({"version": "1.2.3", "platforms": {"linux-x86_64": "https://x"}})",
       "invalid update manifest: platform linux-x86_64 is not an object"},
      {R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       "invalid update manifest: platform linux-x86_64 has no \"url\""},
      {R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"url": "https://x", "signature": ""}}})",
       "invalid update manifest: platform linux-x86_64 has no \"signature\""},
  };
  for (const auto& c : cases) {
    auto r = parse_update_manifest(c.text);
    ASSERT_FALSE(r) << c.text;
    // Only the start of each message is compared; for the empty text that start is just the shared
    // prefix.
    EXPECT_EQ(r.error().substr(0, std::string_view(c.error).size()), c.error) << c.text;
  }
}

TEST(SignedVersion, TheTrustedCommentMustNameTheOfferedVersion) {
  // Every comment is checked against version 1.3.0 and platform linux-test.
  const SemVer v = *parse_semver("1.3.0");
  struct Case {
    const char* comment;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"version:1.3.0", nullptr},
      {"timestamp:1765000000\tfile:orvem\tversion:v1.3.0", nullptr},
      {"  version:1.3.0   platform:linux-test ", nullptr},
      {"version:1.3.0 version:1.3.0", nullptr},
      {"", "the signature's trusted comment names no version"},
      {"orvem 1.3.0", "the signature's trusted comment names no version"},
      {"myversion:1.3.0", "the signature's trusted comment names no version"},
      {"version:1.2.0", "the signature is for version 1.2.0 but the feed offers 1.3.0"},
      {"version:1.3.0-rc.1", "the signature is for version 1.3.0-rc.1 but the feed offers 1.3.0"},
      {"version:1.3.0+other", "the signature is for version 1.3.0+other but the feed offers 1.3.0"},
      {"version:", "the signature is for version  but the feed offers 1.3.0"},
      {"version:1.3.0 version:1.2.0", "the signature's trusted comment names more than one version"},
      {"version:1.3.0 platform:linux-aarch64", "the signature is for platform linux-aarch64"},
  };
  // Fields are space- or tab-separated key:value pairs, and "myversion:" does not count as a
  // version. A leading 'v' and a repeated identical version are accepted. A second, different
  // version is refused, and so is another platform. Any version that is not an exact match is
  // refused too, even 1.3.0+other, which is equal in precedence.
  for (const auto& c : cases) {
    Status s = check_signed_version(c.comment, v, "linux-test");
    if (!c.error) {
      EXPECT_TRUE(s) << c.comment << ": " << s.error();
    } else {
      ASSERT_FALSE(s) << c.comment;
      EXPECT_EQ(s.error(), c.error) << c.comment;
    }
  }
}

}  // namespace
}  // namespace orvem::app
