#include "app/assets.h"

#include <brotli/decode.h>
#include <errno.h>
#include <sys/random.h>

#include <cstring>

#include "core/log.h"
#include "core/os_error.h"
#include "core/text.h"

namespace orvem::app {

namespace {

constexpr std::string_view kTarget = "orvem_lib::app::assets";

std::optional<std::string> brotli_decompress(const uint8_t* data, size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buf[64 * 1024];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  // A stream that ends early, or has bytes after its end, is not a body we stored.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

Result<uint64_t> random_u64() {
  uint64_t v = 0;
  size_t got = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  while (got < sizeof v) {
    ssize_t n = getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err("failed to generate a nonce: " + last_os_error());
    }
    got += static_cast<size_t>(n);
  }
  return v;
}

std::string_view extension_of(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

AssetSet::AssetSet(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes,
                   std::span<const PageHashes> page_hashes)
    : entries_(entries), script_hashes_(script_hashes), page_hashes_(page_hashes) {
  index_.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) index_.emplace(entries[i].path, i);
}

std::optional<std::string> AssetSet::get(std::string_view path) const {
  auto it = index_.find(path);
  if (it == index_.end()) return std::nullopt;
  const AssetEntry& e = entries_[it->second];
  return brotli_decompress(e.data, e.size);
}

std::vector<std::string> AssetSet::csp_hashes(std::string_view path) const {
  std::vector<std::string> out;
  for (const PageHashes& p : page_hashes_)
    if (p.page == path)
      for (std::string_view h : p.hashes) out.emplace_back(h);
  for (std::string_view h : script_hashes_) out.emplace_back(h);
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string content_type_for(std::string_view path) {
  static const std::unordered_map<std::string_view, std::string_view> types = {
      {"html", "text/html"},       {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"}, {"wasm", "application/wasm"},  {"txt", "text/plain"},
      {"md", "text/markdown"},     {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},          {"webp", "image/webp"},
      {"avif", "image/avif"},      {"bmp", "image/bmp"},          {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},     {"woff2", "font/woff2"},       {"woff", "font/woff"},
      {"ttf", "font/ttf"},         {"otf", "font/otf"},           {"mp4", "video/mp4"},
      {"webm", "video/webm"},      {"mov", "video/quicktime"},    {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},        {"ogg", "audio/ogg"},          {"flac", "audio/flac"},
      {"pdf", "application/pdf"},
  };
  std::string ext = text::ascii_lower(extension_of(path));
  auto it = types.find(ext);
  return std::string(it == types.end() ? std::string_view("application/octet-stream") : it->second);
}

std::string add_policy_sources(std::string_view policy, std::string_view directive,
                               const std::vector<std::string>& sources) {
  std::vector<std::string> directives;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t semi = policy.find(';', start);
    std::string_view part = policy.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    part = text::trim(part);
    if (!part.empty()) directives.emplace_back(part);
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  auto name_of = [](std::string_view d) { return d.substr(0, d.find(' ')); };
  std::string suffix;
  for (const std::string& s : sources) suffix += " " + s;

  bool found = false;
  for (std::string& d : directives) {
    if (name_of(d) == directive) {
      d += suffix;
      found = true;
    }
  }
  if (!found) {
    // A missing directive falls back to default-src; keep that meaning and add to it.
    std::string added(directive);
    for (const std::string& d : directives)
      if (name_of(d) == "default-src" && d.size() > 11) added += d.substr(11);
    directives.push_back(added + suffix);
  }
  std::string out;
  for (const std::string& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

Result<ServedAsset> serve_asset(const AssetSet& assets, std::string_view url_path, std::string_view policy,
                                std::string_view nonce_placeholder) {
  std::string_view raw = url_path.substr(0, url_path.find_first_of("?#"));
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  std::string requested = "/" + path;
  std::string key = requested;
  std::optional<std::string> body = assets.get(key);
  for (std::string fallback : {requested + ".html", requested + "/index.html", std::string("/index.html")}) {
    if (body) break;
    log::debug(kTarget, "asset " + requested + " not found; trying " + fallback);
    key = std::move(fallback);
    body = assets.get(key);
  }
  if (!body) return err("asset not found: " + requested);

  ServedAsset out{key, std::move(*body), content_type_for(key), std::nullopt};
  if (out.content_type != "text/html") return out;

  std::vector<std::string> script_sources = assets.csp_hashes(key);
  std::vector<std::string> nonces;
  if (!nonce_placeholder.empty()) {
    std::string replaced;
    size_t from = 0;
    for (size_t at; (at = out.body.find(nonce_placeholder, from)) != std::string::npos;
         from = at + nonce_placeholder.size()) {
      Result<uint64_t> n = random_u64();
      if (!n) return std::move(n).take_error();
      std::string nonce = std::to_string(*n);
      replaced.append(out.body, from, at - from);
      replaced += nonce;
      nonces.push_back("'nonce-" + nonce + "'");
    }
    if (!nonces.empty()) {
      replaced.append(out.body, from);
      out.body = std::move(replaced);
    }
  }
  script_sources.insert(script_sources.end(), nonces.begin(), nonces.end());
  std::string csp = add_policy_sources(policy, "script-src", script_sources);
  if (!nonces.empty()) csp = add_policy_sources(csp, "style-src", nonces);
  out.csp = std::move(csp);
  return out;
}

}  // namespace orvem::app
