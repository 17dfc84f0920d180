// The web interface compiled into the program: every file brotli-compressed, with the SHA-256
// hashes that the content-security policy needs. Looked up by exact path ("/index.html").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvem::app {

struct AssetEntry {
  std::string_view path;  // "/index.html", "/assets/main-1a2b3c4d.js"
  const uint8_t* data;    // one complete brotli stream
  size_t size;
};

struct PageHashes {
  std::string_view page;                        // "/index.html"
  std::span<const std::string_view> hashes;     // "'sha256-...='" of each inline script
};

class AssetSet {
 public:
  AssetSet(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes,
           std::span<const PageHashes> page_hashes);

  // Decompresses the entry of exactly this path again on every call.
  std::optional<std::string> get(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  // The page's inline-script hashes (none for other paths), then every script hash.
  std::vector<std::string> csp_hashes(std::string_view path) const;
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
  std::span<const PageHashes> page_hashes_;
};

// The table generated from the built interface at build time (library orvem_assets).
const AssetSet& embedded_assets();

// One response of the app's own scheme.
struct ServedAsset {
  std::string key;           // the entry that was served ("/index.html")
  std::string body;
  std::string content_type;  // "text/html", "text/javascript", "text/css", ...
  // Only for HTML bodies: the Content-Security-Policy header value.
  std::optional<std::string> csp;
};

class ContentPolicy;

// Serving: the URL path (without query) is percent-decoded, one trailing "/" dropped; an empty path
// means "index.html". Lookup falls back to KEY.html, KEY/index.html, then "/index.html". HTML bodies
// get the policy with fresh nonces in place of `nonce_placeholder`, and the page's hashes.
ServedAsset serve_asset(const AssetSet& assets, std::string_view url_path, std::string_view policy,
                        std::string_view nonce_placeholder = {});

// Content type of a path by its extension.
std::string content_type_for(std::string_view path);

}  // namespace orvem::app
