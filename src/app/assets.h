// The web interface compiled into the program: every file brotli-compressed, with the SHA-256
// hashes that the content-security policy needs. Looked up by exact path ("/index.html").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"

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

  // Decompresses the entry of exactly this path again on every call. Nothing when there is no such
  // entry (or, which the build rules out, its body is not a complete brotli stream).
  std::optional<std::string> get(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  // The page's inline-script hashes (none for other paths), then every script hash.
  std::vector<std::string> csp_hashes(std::string_view path) const;
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
  std::span<const PageHashes> page_hashes_;
  std::unordered_map<std::string_view, size_t> index_;
};

// The table generated from the built interface at build time (library orvem_assets).
const AssetSet& embedded_assets();

// The text that the shell's own injected scripts and styles carry where a nonce belongs, as in
// <script nonce="__ORVEM_CSP_NONCE__">. Each occurrence in a served page becomes a fresh nonce.
inline constexpr std::string_view kNoncePlaceholder = "__ORVEM_CSP_NONCE__";

// One response of the app's own scheme.
struct ServedAsset {
  std::string key;           // the entry that was served ("/index.html")
  std::string body;
  std::string content_type;  // "text/html", "text/javascript", "text/css", ...
  // Only for HTML bodies: the Content-Security-Policy header value.
  std::optional<std::string> csp;
};

// Serving: the URL path (a query or fragment is ignored) is percent-decoded, one trailing "/"
// dropped; an empty path means "index.html". Lookup falls back to KEY.html, KEY/index.html, then
// "/index.html". HTML bodies get the policy with the page's hashes and every script hash in
// script-src, and a fresh nonce in place of each `nonce_placeholder` (added to script-src and
// style-src). An error only when not even "/index.html" exists, or no random number can be had.
Result<ServedAsset> serve_asset(const AssetSet& assets, std::string_view url_path, std::string_view policy,
                                std::string_view nonce_placeholder = kNoncePlaceholder);

// Content type of a path by its extension (case-insensitive); "application/octet-stream" if unknown.
std::string content_type_for(std::string_view path);

// Appends sources to one directive of a policy ("a b; c d"), adding the directive (seeded with
// default-src's sources) when the policy lacks it.
std::string add_policy_sources(std::string_view policy, std::string_view directive,
                               const std::vector<std::string>& sources);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace orvem::app
