/*
 * Builds the compiled-in application context from fixed values: the shell configuration, the
 * package metadata, the permission authority, a pointer to the embedded assets and a drawn window
 * icon. The version text comes from program_version() and must parse as MAJOR.MINOR.PATCH, because
 * build_app_context stops the program through fatal otherwise. The content-security policy is
 * assembled from a fixed directive table that names the asset and IPC protocols both by scheme and
 * by localhost origin. The build must define the update endpoint and its key, or compilation
 * stops.
 */
#include "app/config.h"

#include <charconv>
#include <cmath>

#include "core/fatal.h"

#ifndef ORVEM_UPDATE_ENDPOINT
#error "ORVEM_UPDATE_ENDPOINT must be set by the build"
#endif
#ifndef ORVEM_UPDATE_PUBKEY
#error "ORVEM_UPDATE_PUBKEY must be set by the build"
#endif

namespace orvem::app {

namespace {

// The asset protocol and the IPC protocol, each by scheme and by the origin form other platforms use.
constexpr const char* kAssetScheme = "asset:";
constexpr const char* kAssetOrigin = "https://asset.localhost";
constexpr const char* kIpcScheme = "ipc:";
constexpr const char* kIpcOrigin = "http://ipc.localhost";

// Rejects empty text and leading zeros, so "07" fails and "0" passes. from_chars must consume the
// whole text and stay in int range, so "1a" and an oversized number both fail.
bool parse_number(std::string_view s, int& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// A simple glyph: a terminal prompt ">_" in green on a dark rounded square.
std::vector<uint8_t> draw_icon() {
  constexpr int N = AppContext::kIconSize;
  std::vector<uint8_t> px(N * N * 4, 0);
  // Distance from a point to the segment a–b. The projection t is clamped to [0,1], so points past
  // either end are measured to the nearest endpoint.
  auto seg_dist = [](double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay;
    double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    t = std::fmax(0.0, std::fmin(1.0, t));
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
  };
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      // Rounded square: inside when the distance to the inner rectangle is below the radius.
      constexpr double r = 6.0, lo = 1.0 + r, hi = N - 1.0 - r;
      double qx = std::fmax(0.0, std::fmax(lo - cx, cx - hi)), qy = std::fmax(0.0, std::fmax(lo - cy, cy - hi));
      // Skipped pixels keep their all-zero value, which is fully transparent.
      if (std::hypot(qx, qy) > r) continue;
      uint8_t* p = &px[(y * N + x) * 4];
      // The ">" is two strokes, (9,10)→(16,16)→(9,22), each drawn within 1.6 px. The "_" is the
      // rectangle x 18–24.5, y 20.5–23.
      bool glyph = seg_dist(cx, cy, 9, 10, 16, 16) < 1.6 || seg_dist(cx, cy, 16, 16, 9, 22) < 1.6 ||
                   (cx >= 18 && cx <= 24.5 && cy >= 20.5 && cy <= 23);
      if (glyph) {
        p[0] = 0x3d, p[1] = 0xdc, p[2] = 0x84;
      } else {
        p[0] = p[1] = p[2] = 0x0a;
      }
      p[3] = 0xff;
    }
  }
  return px;
}

}  // namespace

// For example, {0,9,0,"rc.1","abc"} gives "0.9.0-rc.1+abc".
std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // Build metadata is split off first at the first '+', so any '-' inside it stays in build. The
  // first '-' of what remains starts the pre-release, so "1.0.0-a-b" gives pre "a-b". An empty
  // part after either sign rejects the text.
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t d1 = text.find('.');
  size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

// Joined in table order as "name src src; name src ...", with each source preceded by one space.
std::string content_security_policy() {
  const std::string asset_scheme = kAssetScheme, asset_origin = kAssetOrigin;
  const std::vector<std::pair<std::string, std::vector<std::string>>> directives = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", asset_scheme, asset_origin, "blob:"}},
      {"media-src", {"'self'", asset_scheme, asset_origin, "blob:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src",
       {"'self'", kIpcScheme, kIpcOrigin, "https:", "http://localhost:*", "http://127.0.0.1:*"}},
      {"frame-src", {"'self'", "http:", "https:", asset_scheme, asset_origin}},
      {"worker-src", {"'self'", "blob:"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'self'"}},
  };
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const std::string& s : sources) out += " " + s;
  }
  return out;
}

AppContext build_app_context(const AssetSet& assets) {
  AppContext ctx;

  ShellConfig& c = ctx.config;
  c.product_name = "orvem";
  c.version = std::string(program_version());
  c.identifier = "dev.orvem.desktop";
  c.csp = content_security_policy();
  c.asset_protocol_scope = {"**"};
  // Recorded only: pages always come from the embedded assets.
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.licence = "UNLICENSED";
  c.minimum_system_version = "10.13";
  // The build macros become the updater's single endpoint and its public key, as JSON strings.
  c.facilities["updater"] = Json{{"endpoints", Json::array({ORVEM_UPDATE_ENDPOINT})}, {"pubkey", ORVEM_UPDATE_PUBKEY}};

  PackageMeta& p = ctx.package;
  p.name = "orvem";
  std::optional<SemVer> version = parse_semver(c.version);
  // The version is compiled in, so a parse failure cannot be recovered at run time.
  if (!version) fatal("the generated application context failed during its creation: bad version");
  p.version = *version;
  p.authors = {"orvem-maintainers"};
  p.description = "Orvem \u2014 an AI-native terminal emulator";
  p.package_name = "orvem";

  ctx.permissions = build_permission_authority();
  // Only a pointer is kept, so the AssetSet must outlive the returned context.
  ctx.assets = &assets;
  ctx.icon_rgba = draw_icon();
  return ctx;
}

}  // namespace orvem::app
