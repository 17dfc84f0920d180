// The compiled-in application configuration. Nothing is read from disk at run time; the update
// endpoint and its public key are settings of the build (ORVEM_UPDATE_ENDPOINT, ORVEM_UPDATE_PUBKEY).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.h"
#include "app/capabilities.h"
#include "core/json.h"

namespace orvem::app {

struct SemVer {
  int major = 0, minor = 0, patch = 0;
  std::string pre, build;

  std::string text() const;  // "0.9.0", with "-pre" and "+build" when present
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nothing for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

// The version of this build ("0.9.0"), set by the build from the project's version.
std::string_view program_version();

struct ShellConfig {
  std::string product_name;  // "orvem"
  std::string version;       // "0.9.0"
  std::string identifier;    // "dev.orvem.desktop"
  std::string csp;           // the content-security policy, twelve directives
  bool freeze_prototype = false;      // no injected script freezes Object.prototype
  bool add_nonces_and_hashes = true;  // served pages get nonces and script hashes in their policy
  std::vector<std::string> asset_protocol_scope;  // {"**"}
  std::string dev_url;       // "http://localhost:1420/"
  std::string frontend_dist; // "../dist"
  std::vector<std::string> bundle_icons;
  std::string licence;       // "UNLICENSED"
  std::string minimum_system_version;
  // Facility configuration by facility name: only "updater" {"endpoints": [URL], "pubkey": KEY}.
  std::map<std::string, Json> facilities;

  // The configuration of one facility, or nothing.
  const Json* facility(std::string_view name) const {
    auto it = facilities.find(std::string(name));
    return it == facilities.end() ? nullptr : &it->second;
  }
};

struct PackageMeta {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  ShellConfig config;
  PackageMeta package;
  static constexpr int kIconSize = 32;
  std::vector<uint8_t> icon_rgba;  // kIconSize x kIconSize RGBA, rows top to bottom
  const AssetSet* assets = nullptr;
  PermissionAuthority permissions;
};

// Built once at start-up, on the context thread.
AppContext build_app_context(const AssetSet& assets);

// The content-security policy text.
std::string content_security_policy();

}  // namespace orvem::app
