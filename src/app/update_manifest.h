// The release feed of self-update: one JSON document naming the newest version, its notes and date,
// and for each platform the download URL with the minisign signature of that download.
//
//   {"version": "1.2.3", "notes": "...", "date": "2026-12-01T09:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<the .minisig text>"}}}
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/config.h"
#include "core/result.h"

namespace orvem::app {

struct UpdateDownload {
  std::string url;
  std::string signature;  // the whole signature file text
};

struct UpdateManifest {
  SemVer version;
  std::string notes;  // empty when absent
  std::string date;   // as the feed wrote it; empty when absent
  std::map<std::string, UpdateDownload> platforms;
};

// Errors start with "invalid update manifest: ".
Result<UpdateManifest> parse_update_manifest(std::string_view text);

// Semantic-version precedence: negative, zero or positive as `a` is older than, as new as or newer than
// `b`. Build metadata does not count; a pre-release is older than its release.
int compare_versions(const SemVer& a, const SemVer& b);

// The platform key of this build: "linux-x86_64", "linux-aarch64", ...
std::string_view update_platform();

// What to install for `platform`: nothing when the feed's version is not newer than `running` (an
// equal or older version is never offered); "no update for platform {}" when the newer version has
// no download for it.
Result<std::optional<UpdateDownload>> select_update(const UpdateManifest& manifest, const SemVer& running,
                                                   std::string_view platform);

// The feed itself is not signed, so the signature's trusted comment must name what was signed: a
// "version:X" field (fields are separated by blanks or tabs) equal to the feed's version, which keeps an
// older signed file from being offered as a newer one; and, when the comment has a "platform:P"
// field, P must be `platform`. Errors: "the signature's trusted comment names no version",
// "the signature is for version {} but the feed offers {}", "the signature is for platform {}".
Status check_signed_version(std::string_view trusted_comment, const SemVer& version, std::string_view platform);

}  // namespace orvem::app
