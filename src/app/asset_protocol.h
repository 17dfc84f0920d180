// Local files served to the pages through the asset protocol: the URL's path is an absolute file
// path, percent-encoded ("/%2Fhome%2Fme%2Fnotes%2Fimg.png"). A file is served only when the
// asset-protocol scope allows both the path as asked and the path with its links resolved; only
// regular files are served (never directories, FIFOs or devices). Byte ranges are supported. No reply
// holds more than a few MiB of the file: a large range comes in pieces, a large whole file as a stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace orvem::app {

// The most a reply holds in memory. A range reply is cut to this many bytes when the range is open
// ("bytes=0-", what media loaders ask first) or longer; the reader asks again for the rest.
inline constexpr uint64_t kMaxAssetPiece = 4 * 1024 * 1024;
// The largest whole file sent without a range, streamed: a big photo or animation shows whole. Past
// it the answer is the first piece as a range reply, which a media loader continues from; an image or
// page that large cannot be shown anyway, and streaming 1 GiB to the page froze it and took its web
// process past 1 GiB.
inline constexpr uint64_t kMaxStreamedAsset = 64 * 1024 * 1024;

struct AssetFile {
  int status = 200;  // 200 whole file, 206 a byte range, 416 a range the file cannot satisfy
  // The bytes to send, when they are held in memory (a piece, or a whole file of at most
  // kMaxAssetPiece bytes); empty for HEAD and 416.
  std::string body;
  // A whole file larger than kMaxAssetPiece (up to kMaxStreamedAsset), opened and checked, to be
  // streamed from its start.
  UniqueFd stream;
  // The length of the reply's body: of `body`, of the stream, or for HEAD of what GET would send.
  uint64_t content_length = 0;
  std::string content_type;  // by extension
  uint64_t total_size = 0;   // the whole file's size
  // "bytes FIRST-LAST/TOTAL" for 206, "bytes */TOTAL" for 416.
  std::optional<std::string> content_range;
};

// `url_path` is the request URL's path (a query or fragment is ignored); `range` the "Range"
// header's value if any. A Range header that is malformed or asks for several ranges is ignored
// and the whole file is sent (past kMaxStreamedAsset: its first piece). `head_only` answers as GET would, without reading or opening a stream.
// Errors: outside the scope, missing or unreadable file, not a file.
Result<AssetFile> read_asset_file(std::string_view url_path, std::optional<std::string_view> range,
                                  std::span<const std::string> scope, bool head_only = false);

// Path globbing for the scope: "**" matches any run of characters including "/", "*" any run
// without "/", "?" one byte other than "/".
bool path_glob_match(std::string_view pattern, std::string_view path);

}  // namespace orvem::app
