// Local files served to the pages through the asset protocol: the URL's path is an absolute file
// path, percent-encoded ("/%2Fhome%2Fme%2Fnotes%2Fimg.png"). A file is served only when the
// asset-protocol scope allows both the path as asked and the path with its links resolved; only
// regular files are served (never directories, FIFOs or devices). Byte ranges are supported.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvem::app {

struct AssetFile {
  int status = 200;          // 200 whole file, 206 a byte range, 416 a range the file cannot satisfy
  std::string body;          // the file, or the requested range; empty for 416
  std::string content_type;  // by extension
  uint64_t total_size = 0;   // the whole file's size
  // "bytes FIRST-LAST/TOTAL" for 206, "bytes */TOTAL" for 416.
  std::optional<std::string> content_range;
};

// `url_path` is the request URL's path (a query or fragment is ignored); `range` the "Range"
// header's value if any. A Range header that is malformed or asks for several ranges is ignored
// and the whole file is sent. Errors: outside the scope, missing or unreadable file, not a file.
Result<AssetFile> read_asset_file(std::string_view url_path, std::optional<std::string_view> range,
                                  std::span<const std::string> scope);

// Path globbing for the scope: "**" matches any run of characters including "/", "*" any run
// without "/", "?" one byte other than "/".
bool path_glob_match(std::string_view pattern, std::string_view path);

}  // namespace orvem::app
