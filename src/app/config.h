// The compiled-in application configuration. Nothing is read from disk at run time; the update
// endpoint and its public key are settings of the build (ORVEM_UPDATE_ENDPOINT, ORVEM_UPDATE_PUBKEY).
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/capabilities.h"
#include "core/json.h"

namespace orvem::app {

struct SemVer {
  int major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct ShellConfig {
  std::string product_name;  // "orvem"
  std::string version;       // "0.9.0"
  std::string identifier;    // "dev.orvem.desktop"
  std::string csp;           // the content-security policy, twelve directives
  std::vector<std::string> asset_protocol_scope;  // {"**"}
  std::string dev_url;       // "http://localhost:1420/"
  std::string frontend_dist; // "../dist"
  std::vector<std::string> bundle_icons;
  std::string licence;       // "UNLICENSED"
  std::string minimum_system_version;
  // Facility configuration by facility name: only "updater" {"endpoints": [URL], "pubkey": KEY}.
  std::map<std::string, Json> facilities;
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
  std::vector<uint8_t> icon_rgba;  // 32 x 32 RGBA
  const AssetSet* assets = nullptr;
  PermissionAuthority permissions;
};

// Built once at start-up, on the context thread.
AppContext build_app_context(const AssetSet& assets);

// The content-security policy text.
std::string content_security_policy();

}  // namespace orvem::app
