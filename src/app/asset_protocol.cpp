#include "app/asset_protocol.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "app/assets.h"
#include "core/file_read.h"
#include "core/os_error.h"
#include "core/text.h"

namespace orvem::app {

namespace {

// "/a/./b/../c//" -> "/a/c". Only for the scope check of the path as asked; links are resolved
// separately with realpath.
std::string lexical_normalize(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    std::string_view part = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

bool in_scope(std::span<const std::string> scope, std::string_view path) {
  for (const std::string& pattern : scope)
    if (path_glob_match(pattern, path)) return true;
  return false;
}

bool parse_u64(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

struct ByteRange {
  bool satisfiable = true;
  uint64_t first = 0, last = 0;
};

// One "bytes=" range against a file of `size` bytes; nothing when the header is to be ignored.
std::optional<ByteRange> parse_range(std::string_view header, uint64_t size) {
  header = text::trim(header);
  if (!header.starts_with("bytes=")) return std::nullopt;
  std::string_view spec = text::trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = text::trim(spec.substr(0, dash)), b = text::trim(spec.substr(dash + 1));
  uint64_t first = 0, last = 0;
  if (a.empty()) {  // "-N": the last N bytes
    if (!parse_u64(b, last)) return std::nullopt;
    if (last == 0 || size == 0) return ByteRange{false};
    uint64_t n = std::min(last, size);
    return ByteRange{true, size - n, size - 1};
  }
  if (!parse_u64(a, first)) return std::nullopt;
  if (b.empty()) {
    last = UINT64_MAX;
  } else if (!parse_u64(b, last) || last < first) {
    return std::nullopt;
  }
  if (first >= size) return ByteRange{false};
  return ByteRange{true, first, std::min(last, size - 1)};
}

}  // namespace

bool path_glob_match(std::string_view pattern, std::string_view path) {
  // A table rather than backtracking: plain backtracking over several "*" and "**" is exponential.
  const size_t P = pattern.size(), T = path.size();
  // can[p][t]: pattern[p..] matches path[t..]. Filled from the end.
  std::vector<std::vector<char>> can(P + 1, std::vector<char>(T + 1, 0));
  can[P][T] = 1;
  for (size_t p = P; p-- > 0;) {
    bool dstar = pattern[p] == '*' && p + 1 < P && pattern[p + 1] == '*';
    for (size_t t = T + 1; t-- > 0;) {
      char c = pattern[p];
      bool m = false;
      if (dstar) {
        // "**" spans anything; its second "*" is then skipped.
        m = can[p + 2][t] || (t < T && can[p][t + 1]);
      } else if (c == '*') {
        m = can[p + 1][t] || (t < T && path[t] != '/' && can[p][t + 1]);
      } else if (c == '?') {
        m = t < T && path[t] != '/' && can[p + 1][t + 1];
      } else {
        m = t < T && path[t] == c && can[p + 1][t + 1];
      }
      can[p][t] = m;
    }
  }
  return can[0][0];
}

Result<AssetFile> read_asset_file(std::string_view url_path, std::optional<std::string_view> range,
                                  std::span<const std::string> scope, bool head_only) {
  std::string path = percent_decode(url_path.substr(0, url_path.find_first_of("?#")));
  // The encoded form keeps the URL's own leading "/" before the path's.
  if (path.starts_with("//")) path.erase(0, 1);
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
    return err("asset protocol: not an absolute file path: " + path);

  std::string asked = lexical_normalize(path);
  std::string refusal = "asset protocol not configured to allow the path: " + asked;
  if (!in_scope(scope, asked)) return err(refusal);

  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return err("asset protocol: " + asked + ": " + last_os_error());
  std::string real = resolved;
  if (!in_scope(scope, real)) return err(refusal);

  // A device or FIFO is refused before it is opened: opening one can block or have effects.
  auto opened = open_regular_file(real, {.follow_last_link = false});
  if (!opened) {
    switch (opened.error().kind) {
      case ReadFailure::Kind::IsDirectory:
        return err("asset protocol: " + asked + " is a directory");
      case ReadFailure::Kind::NotRegular:
        return err("asset protocol: " + asked + " is not a regular file");
      default:
        return err("asset protocol: " + asked + ": " + opened.error().text());
    }
  }

  AssetFile out;
  out.content_type = content_type_for(real);
  out.total_size = static_cast<uint64_t>(opened->st.st_size);
  std::optional<ByteRange> r = range ? parse_range(*range, out.total_size) : std::nullopt;
  if (r && !r->satisfiable) {
    out.status = 416;
    out.content_range = "bytes */" + std::to_string(out.total_size);
    return out;
  }
  if (!r && out.total_size > kMaxStreamedAsset) r = ByteRange{true, 0, kMaxAssetPiece - 1};
  if (!r && out.total_size > kMaxAssetPiece) {
    // Streamed from the descriptor already checked, never reopened by path.
    out.content_length = out.total_size;
    if (!head_only) out.stream = std::move(opened->fd);
    return out;
  }
  const uint64_t first = r ? r->first : 0;
  uint64_t length = r ? std::min(r->last - r->first + 1, kMaxAssetPiece) : out.total_size;
  if (!head_only) {
    auto body = read_file_range(opened->fd.get(), first, length);
    if (!body) return err("asset protocol: failed to read " + asked + ": " + body.error().text());
    out.body = std::move(*body);
    length = out.body.size();  // short when the file shrank meanwhile
  }
  out.content_length = length;
  if (r) {
    out.status = 206;
    const uint64_t last = length == 0 ? first : first + length - 1;
    out.content_range =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(out.total_size);
  }
  return out;
}

}  // namespace orvem::app
