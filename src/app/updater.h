// Self-update: reads the feed, offers only a newer version, downloads its release archive, checks the
// archive and its trusted comment against the build's key, and installs the program, its speech
// recogniser module and its web process extension from it together (modules/update/install.h). Nothing is written in place before
// the whole download has verified and read as a release. A build that carries no update settings (no
// feed, or the placeholder key nobody can sign for) has updates off: every command answers
// kUpdatesNotConfigured at once, without the network. The page drives it through the granted
// "plugin:updater|" commands (check, download, install, download_and_install); restarting is the
// process facility's "restart", which starts the program file anew.
//
// The network work blocks: check, download and install run on the runtime's blocking pool. One of
// them runs at a time; a second gets "an update is already in progress".
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/config.h"
#include "app/update_manifest.h"
#include "core/result.h"
#include "host/facilities.h"
#include "modules/update/fetch.h"
#include "modules/update/install.h"
#include "modules/update/minisign.h"

namespace orvem::app {

inline constexpr std::string_view kUpdatesNotConfigured = "Updates are not configured for this build";

struct UpdaterConfig {
  std::string endpoint;      // the feed's URL
  std::string pubkey;        // base64 of the minisign public key file
  SemVer running;            // the version of the running program
  std::string platform;      // the feed's platform key of this build
  std::string program_path;  // the file an update replaces; empty: the running program's own file
  uint32_t running_abi;      // the recogniser interface of the running program
  uint32_t running_page_protocol;  // the web process extension protocol of the running program
  update::FetchRules rules;
  uint64_t max_feed_bytes = 1u << 20;
  uint64_t max_download_bytes = 512u << 20;
  uint64_t max_unpacked_bytes = 1024u << 20;

  UpdaterConfig();
};

// False for a build without update settings: no feed, or the placeholder key.
bool updates_configured(const UpdaterConfig& cfg);

// The build's updater settings: the "updater" facility configuration and the package version.
UpdaterConfig updater_config(const AppContext& ctx);

struct UpdateOffer {
  SemVer version;
  std::string date;   // as the feed wrote it; may be empty
  std::string notes;  // plain text; may be empty
};

class Updater {
 public:
  explicit Updater(UpdaterConfig cfg) : cfg_(std::move(cfg)) {}

  const UpdaterConfig& config() const { return cfg_; }

  // Nothing when the feed's version is not newer than the running (or already installed) one.
  // An offer's signature must already be by the build's key and name the offered version.
  Result<std::optional<UpdateOffer>> check();
  // Downloads the offered file and verifies it; it is then kept, in memory, for `install`.
  Status download(const update::FetchProgress& progress);
  // Installs the program and its modules from the verified download. Both download and install
  // refuse at once when the program's or the modules' folders cannot be written.
  Status install();

 private:
  struct Offered {
    SemVer version;
    UpdateDownload download;
  };
  // Runs `body` unless another operation is running.
  template <typename T, typename F>
  Result<T> exclusive(F&& body);
  Result<update::Signature> checked_signature(const Offered& offer) const;
  Result<update::InstallTarget> install_target() const;

  UpdaterConfig cfg_;
  std::atomic<bool> busy_{false};
  std::mutex mu_;  // guards the three below; never held across network or disk work
  std::optional<Offered> offer_;
  std::optional<std::string> verified_;  // the download of `offer_`, verified
  std::optional<SemVer> installed_;
};

// The "updater" facility's commands on `router`:
//   check -> null | {version, currentVersion, date, notes}
//   download {onEvent} -> null; install -> null; download_and_install {onEvent} -> null
// onEvent receives {"event": "started", "contentLength": n|null}, then {"event": "progress",
// "downloaded": n, "contentLength": n|null} (coalesced), then {"event": "finished"} once the file
// has verified.
void add_updater_facility(host::FacilityRouter& router, std::shared_ptr<Updater> updater);

}  // namespace orvem::app
