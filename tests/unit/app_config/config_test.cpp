#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/assets.h"
#include "app/config.h"

namespace orvem::app {
namespace {

std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + sep.size())
    out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

std::string base64_decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    if (c == '=') break;
    size_t d = chars.find(c);
    if (d == std::string::npos) return "<not base64>";
    val = (val << 6) + static_cast<int>(d);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

// What the policy must let the app's own page do, and what it must refuse to content shown in it
// (a Markdown preview, an answer, a file's text): no script but the bundle's, no plugins, no base or
// form that sends the page elsewhere, no plain-http traffic beyond the loopback model servers.
TEST(ContentSecurityPolicy, AllowsTheAppsOwnNeedsAndRefusesContentsReach) {
  const std::string csp = content_security_policy();
  EXPECT_FALSE(csp.ends_with(";"));
  std::map<std::string, std::set<std::string>> sources;
  for (const std::string& d : split(csp, "; ")) {
    const std::vector<std::string> words = split(d, " ");
    ASSERT_FALSE(words.empty());
    EXPECT_TRUE(sources.emplace(words[0], std::set<std::string>(words.begin() + 1, words.end())).second)
        << words[0] << " appears twice";
  }
  struct Rule {
    const char* directive;
    std::vector<std::string> allows;
    std::vector<std::string> refuses;
  };
  const std::vector<std::string> anywhere = {"*", "'unsafe-eval'", "http:", "https:", "data:", "blob:", "'unsafe-inline'"};
  const std::vector<Rule> rules = {
      {"default-src", {"'self'"}, anywhere},
      // The bundle only: WebAssembly may be compiled, text never evaluated.
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}, anywhere},
      {"style-src", {"'self'"}, {"*", "http:", "https:", "data:"}},
      // Local images come through the asset protocol; a remote image would report that a file was shown.
      {"img-src", {"'self'", "data:", "blob:", "asset:", "https://asset.localhost"}, {"*", "http:", "https:"}},
      {"media-src", {"'self'", "asset:", "https://asset.localhost"}, {"*", "http:", "https:"}},
      {"font-src", {"'self'"}, {"*", "http:", "https:"}},
      // Calls, providers over https, and model servers on the loopback only over plain http.
      {"connect-src",
       {"'self'", "ipc:", "http://ipc.localhost", "https:", "http://localhost:*", "http://127.0.0.1:*"},
       {"*", "http:", "ws:", "data:", "blob:"}},
      {"worker-src", {"'self'", "blob:"}, {"*", "http:", "https:", "data:"}},
      {"object-src", {"'none'"}, {"'self'", "*"}},
      {"base-uri", {"'self'"}, {"*", "http:", "https:", "data:"}},
      {"form-action", {"'self'"}, {"*", "http:", "https:", "data:"}},
  };
  for (const Rule& r : rules) {
    ASSERT_TRUE(sources.count(r.directive)) << r.directive << " is missing: it would fall back to default-src";
    const auto& have = sources[r.directive];
    for (const auto& a : r.allows) EXPECT_TRUE(have.count(a)) << r.directive << " must allow " << a;
    for (const auto& x : r.refuses) EXPECT_FALSE(have.count(x)) << r.directive << " must not allow " << x;
  }
  EXPECT_EQ(sources["object-src"].size(), 1u);
  // Frames show web pages the person opens; never a script or data URL made by content.
  EXPECT_FALSE(sources["frame-src"].count("data:"));
  EXPECT_FALSE(sources["frame-src"].count("*"));
  EXPECT_FALSE(sources["frame-src"].count("blob:"));
}

TEST(AppContext, HoldsTheConfigurationAndPackage) {
  AppContext ctx = build_app_context(embedded_assets());
  const ShellConfig& c = ctx.config;
  EXPECT_EQ(c.product_name, "orvem");
  EXPECT_EQ(c.version, "0.9.0");
  EXPECT_EQ(c.identifier, "dev.orvem.desktop");
  EXPECT_EQ(c.identifier.size(), 17u);
  EXPECT_EQ(c.csp, content_security_policy());
  EXPECT_EQ(c.asset_protocol_scope, std::vector<std::string>{"**"});
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_TRUE(c.add_nonces_and_hashes);
  EXPECT_EQ(c.bundle_icons.size(), 5u);
  EXPECT_EQ(c.licence, "UNLICENSED");

  const PackageMeta& p = ctx.package;
  EXPECT_EQ(p.name, "orvem");
  EXPECT_EQ(p.package_name, "orvem");
  EXPECT_EQ(p.version.major, 0);
  EXPECT_EQ(p.version.minor, 9);
  EXPECT_EQ(p.version.patch, 0);
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(p.version.text(), "0.9.0");
  EXPECT_EQ(p.authors, std::vector<std::string>{"orvem-maintainers"});
  // 38 characters, 40 bytes: the dash is U+2014.
  EXPECT_EQ(p.description, "Orvem \xE2\x80\x94 an AI-native terminal emulator");
  EXPECT_EQ(p.description.size(), 40u);

  EXPECT_EQ(ctx.assets, &embedded_assets());
  EXPECT_EQ(ctx.permissions.granted.size(), 152u);
}

TEST(AppContext, IconIsA32By32RgbaGlyph) {
  AppContext ctx = build_app_context(embedded_assets());
  ASSERT_EQ(ctx.icon_rgba.size(), 4096u);
  auto alpha = [&](int x, int y) { return ctx.icon_rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0) << "corners are transparent";
  EXPECT_EQ(alpha(16, 16), 255);
  int distinct_colours = 0;
  std::set<uint32_t> seen;
  for (size_t i = 0; i < ctx.icon_rgba.size(); i += 4)
    seen.insert(ctx.icon_rgba[i] << 16 | ctx.icon_rgba[i + 1] << 8 | ctx.icon_rgba[i + 2]);
  distinct_colours = static_cast<int>(seen.size());
  EXPECT_GE(distinct_colours, 2) << "a glyph, not a flat square";
}

TEST(AppContext, OnlyTheUpdaterHasFacilityConfiguration) {
  AppContext ctx = build_app_context(embedded_assets());
  EXPECT_EQ(ctx.config.facilities.size(), 1u);
  EXPECT_EQ(ctx.config.facility("store"), nullptr);
  const Json* updater = ctx.config.facility("updater");
  ASSERT_NE(updater, nullptr);
  ASSERT_EQ(updater->size(), 2u);

  const Json& endpoints = updater->at("endpoints");
  ASSERT_TRUE(endpoints.is_array());
  ASSERT_EQ(endpoints.size(), 1u);
  std::string url = endpoints[0].get<std::string>();
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_TRUE(url.ends_with("/latest.json")) << url;

  // The key is the base64 of a minisign public-key file: a comment line naming the key id, then
  // the key line ("Ed", key id and 32 key bytes, in base64: 56 characters).
  std::string key = updater->at("pubkey").get<std::string>();
  EXPECT_EQ(key.size(), 152u);
  std::vector<std::string> lines = split(base64_decode(key), "\n");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("untrusted comment: minisign public key ")) << lines[0];
  EXPECT_EQ(lines[1].size(), 56u);
  EXPECT_EQ(base64_decode(lines[1]).substr(0, 2), "Ed");
}

TEST(SemVer, ParsesAndRefuses) {
  struct Case {
    const char* text;
    bool ok;
    int major, minor, patch;
    const char *pre, *build;
  };
  const Case cases[] = {
      {"0.9.0", true, 0, 9, 0, "", ""},
      {"10.20.30", true, 10, 20, 30, "", ""},
      {"1.2.3-beta.1+abc", true, 1, 2, 3, "beta.1", "abc"},
      {"1.2", false, 0, 0, 0, "", ""},
      {"1.2.3.4", false, 0, 0, 0, "", ""},
      {"01.2.3", false, 0, 0, 0, "", ""},
      {"1.2.x", false, 0, 0, 0, "", ""},
      {"1.2.3-", false, 0, 0, 0, "", ""},
      {"", false, 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    std::optional<SemVer> v = parse_semver(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (!v) continue;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    EXPECT_EQ(v->text(), c.text);
  }
}

}  // namespace
}  // namespace orvem::app
