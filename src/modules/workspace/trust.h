// The folders the user trusts. A folder the user merely opened (a download) can name programs in its
// git settings, hooks, attributes and node_modules; nothing of the program runs them there until the
// user trusts the folder. A trusted folder covers everything below it.
//
// What counts for a path is its project's top level: the nearest folder at or above it that holds a
// ".git" (git reads that repository's settings from anywhere below), else the path itself. So a trusted
// subfolder of an untrusted repository is not trusted for git or a language server.
//
// The list lives in the app's data folder (".trusted-folders.json", which the page's key-value store
// cannot name), written atomically after every change. A damaged file is kept aside and means nothing
// is trusted. All members are safe to call from any thread; no lock is held across a path lookup.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orvem::workspace {

inline constexpr std::string_view kTrustFileName = ".trusted-folders.json";

// The file's folders, or why the text is damaged (not JSON, not {"folders": [...]}, an entry that is
// not an absolute path other than "/").
Result<std::vector<std::string>> parse_trust_file(std::string_view text);
std::string trust_file_text(const std::vector<std::string>& folders);

// The trusted folder of `folders` that covers the canonical `path`, if any.
std::optional<std::string> covering_folder(const std::vector<std::string>& folders, std::string_view path);

// The folder whose trust counts for the canonical `path` (see above).
std::string project_top_level(const std::string& canonical_path);

class TrustedFolders {
 public:
  static constexpr std::string_view kTypeName = "orvem_lib::modules::workspace::TrustedFolders";

  // Nothing trusted and nothing stored (tests, or no data folder).
  TrustedFolders() = default;
  // Reads `file` (a missing file is an empty list); later changes are written there.
  explicit TrustedFolders(std::string file);

  // Trusts the folder `path` names (an existing folder other than "/"). A folder already covered is
  // left as it is. Errors are for the user; nothing changes on an error.
  Status grant(const std::string& path);
  // Takes the folder `path` names off the list (also when it no longer exists). A folder that stays
  // covered by a trusted folder above it is an error naming that folder, and nothing changes.
  Status withdraw(const std::string& path);

  std::vector<std::string> folders() const;
  // Whether the canonical `path` lies in a trusted folder.
  bool covers(std::string_view canonical_path) const;
  // Whether programs chosen by the content of the folder `path` may run: its project top level is
  // covered. False for a path that cannot be resolved.
  bool trusts(const std::string& path) const;

 private:
  Status store_locked(const std::vector<std::string>& next);

  mutable std::mutex mu_;
  std::vector<std::string> folders_;  // guarded by mu_; canonical, in the order they were trusted
  std::optional<std::string> file_;
};

}  // namespace orvem::workspace
