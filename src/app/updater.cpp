/*
 * Runs the self-update sequence of check, download and install over one shared Updater, and
 * registers the page's "updater" commands that drive it. Each operation runs inside exclusive,
 * which answers at once when updates are off or when another operation holds busy_. check stores
 * the offered version and download in offer_. download fetches that file, verifies its signature
 * and archive, and keeps the bytes in verified_. install takes offer_ and verified_ and records
 * installed_, which later checks use as the current version. The facility commands run each
 * operation on the blocking pool and answer through the request's responder; the two download
 * commands also report progress on the page's channel.
 */
#include "app/updater.h"

#include "core/paths.h"
#include "host/args.h"
#include "host/page_extension.h"
#include "host/channel.h"
#include "host/reply.h"
#include "modules/stt/recogniser.h"
#include "modules/update/install.h"
#include "modules/update/release_archive.h"

namespace orvem::app {

namespace {

// Progress goes to the page after at least this many new bytes (and at the end), so a fast
// download does not flood it; a newer progress message replaces one the page has not taken yet.
constexpr uint64_t kProgressStep = 256 * 1024;

std::string refused(const SemVer& v, const std::string& why) { return "update " + v.text() + " refused: " + why; }

// A configured program_path wins; otherwise the running program's own file is used, with a lookup
// failure wrapped in a readable error.
Result<std::string> program_file(const UpdaterConfig& cfg) {
  if (!cfg.program_path.empty()) return cfg.program_path;
  auto exe = paths::program_file();
  if (!exe) return err("cannot find the program file: " + exe.error());
  return exe;
}

}  // namespace

// Takes the recogniser interface and page protocol this build was compiled with, so install_target
// hands the installer what the running program speaks.
UpdaterConfig::UpdaterConfig() : running_abi(ORVEM_RECOGNISER_ABI), running_page_protocol(host::kPageProtocol) {}

// Both a feed and a key are needed. A key that fails to parse still counts as configured, so its
// parse error surfaces from the commands instead of quietly turning updates off; only a parsed
// placeholder key turns them off.
bool updates_configured(const UpdaterConfig& cfg) {
  if (cfg.endpoint.empty() || cfg.pubkey.empty()) return false;
  auto key = update::configured_public_key(cfg.pubkey);
  // A malformed key is a broken setting, not a missing one: it is reported when used.
  return !key || !update::is_placeholder_key(*key);
}

UpdaterConfig updater_config(const AppContext& ctx) {
  UpdaterConfig cfg;
  if (const Json* u = ctx.config.facility("updater")) {
    // Only the first entry of "endpoints" is used, and only when it is a string; a missing, empty
    // or non-array value leaves endpoint empty, which updates_configured reads as off.
    if (auto e = u->find("endpoints"); e != u->end() && e->is_array() && !e->empty() && e->front().is_string())
      cfg.endpoint = e->front().get<std::string>();
    if (auto k = u->find("pubkey"); k != u->end() && k->is_string()) cfg.pubkey = k->get<std::string>();
  }
  cfg.running = ctx.package.version;
  cfg.platform = std::string(update_platform());
  return cfg;
}

// The settings are checked before busy_ is taken. The compare-exchange from false to true lets one
// caller in. The Release guard clears busy_ however body ends, so a failed or throwing operation
// does not lock out later ones.
template <typename T, typename F>
Result<T> Updater::exclusive(F&& body) {
  if (!updates_configured(cfg_)) return err(std::string(kUpdatesNotConfigured));
  bool expected = false;
  if (!busy_.compare_exchange_strong(expected, true)) return err("an update is already in progress");
  struct Release {
    std::atomic<bool>& b;
    ~Release() { b = false; }
  } release{busy_};
  return body();
}

// The trusted comment is verified against the key before check_signed_version reads its version
// and platform fields, so those fields are only read from text the key signed. Every error except
// a bad key gets the refused prefix.
Result<update::Signature> Updater::checked_signature(const Offered& offer) const {
  auto key = update::configured_public_key(cfg_.pubkey);
  if (!key) return std::move(key).take_error();
  auto sig = update::parse_signature(offer.download.signature);
  if (!sig) return err(refused(offer.version, sig.error()));
  if (Status s = update::verify_trusted_comment(*key, *sig); !s) return err(refused(offer.version, s.error()));
  if (Status s = check_signed_version(sig->trusted_comment, offer.version, cfg_.platform); !s)
    return err(refused(offer.version, s.error()));
  return sig;
}

// The unresolved path stays the file to replace, while the recogniser folder is taken from the
// parent of the canonical path, so the modules are looked for beside the real file.
Result<update::InstallTarget> Updater::install_target() const {
  auto path = program_file(cfg_);
  if (!path) return std::move(path).take_error();
  auto real = paths::canonicalize(*path);
  if (!real) return err("cannot find the program file " + *path + ": " + real.error());
  return update::InstallTarget{*path, stt::recogniser_folder(paths::parent(*real)), cfg_.running_abi,
                               cfg_.running_page_protocol};
}

Result<std::optional<UpdateOffer>> Updater::check() {
  return exclusive<std::optional<UpdateOffer>>([&]() -> Result<std::optional<UpdateOffer>> {
    auto text = update::fetch_update_file(cfg_.endpoint, cfg_.rules, cfg_.max_feed_bytes);
    if (!text) return err("could not read the update feed: " + text.error());
    auto manifest = parse_update_manifest(*text);
    if (!manifest) return std::move(manifest).take_error();
    SemVer current = cfg_.running;
    {
      std::lock_guard lock(mu_);
      // After an install in this process, a newer installed_ becomes the baseline, so the
      // just-installed version is not offered again before a restart.
      if (installed_ && compare_versions(*installed_, current) > 0) current = *installed_;
    }
    auto chosen = select_update(*manifest, current, cfg_.platform);
    if (!chosen) return std::move(chosen).take_error();
    // With nothing newer, any earlier offer and verified download are dropped, so download and
    // install then refuse.
    if (!*chosen) {
      std::lock_guard lock(mu_);
      offer_.reset();
      verified_.reset();
      return std::optional<UpdateOffer>();
    }
    Offered offer{manifest->version, std::move(**chosen)};
    // What can be checked without the file is checked now: an update that cannot install is never
    // offered to the person.
    if (auto sig = checked_signature(offer); !sig) return std::move(sig).take_error();
    UpdateOffer shown{manifest->version, manifest->date, manifest->notes};
    std::lock_guard lock(mu_);
    // A repeated check naming the same url and signature keeps the verified download; any change
    // drops it, so install never uses bytes verified for another file.
    const bool same = offer_ && offer_->download.url == offer.download.url &&
                      offer_->download.signature == offer.download.signature;
    if (!same) verified_.reset();
    offer_ = std::move(offer);
    return std::optional<UpdateOffer>(std::move(shown));
  });
}

Status Updater::download(const update::FetchProgress& progress) {
  return exclusive<Unit>([&]() -> Status {
    std::optional<Offered> offer;
    {
      std::lock_guard lock(mu_);
      // The offer is copied under mu_ so the lock is not held during the network and disk work
      // below.
      offer = offer_;
    }
    if (!offer) return err("there is no update to download: check for one first");
    auto sig = checked_signature(*offer);
    if (!sig) return std::move(sig).take_error();
    // A download that could not be installed is not worth its time.
    auto target = install_target();
    if (!target) return err("the update cannot be installed: " + target.error());
    if (Status s = update::check_writable(*target); !s) return err("the update cannot be installed: " + s.error());
    auto bytes = update::fetch_update_file(offer->download.url, cfg_.rules, cfg_.max_download_bytes, progress);
    if (!bytes) return err("download failed: " + bytes.error());
    auto key = update::configured_public_key(cfg_.pubkey);
    if (!key) return std::move(key).take_error();
    // The bytes must match the offer's signature under the configured key before anything else is
    // done with them.
    if (auto checked = update::verify(*key, *sig, *bytes); !checked)
      return err(refused(offer->version, checked.error()));
    // Signed, but it must also be a release that can be installed, before it is kept for `install`.
    if (auto release = update::read_release_archive(*bytes, cfg_.max_unpacked_bytes); !release)
      return err(refused(offer->version, release.error()));
    std::lock_guard lock(mu_);
    // The bytes are kept only if offer_ still names the url and signature that were downloaded.
    if (!offer_ || offer_->download.url != offer->download.url || offer_->download.signature != offer->download.signature)
      return err("the offered update changed during the download: check again");
    verified_ = std::move(*bytes);
    return ok_status();
  });
}

Status Updater::install() {
  return exclusive<Unit>([&]() -> Status {
    std::optional<Offered> offer;
    std::optional<std::string> bytes;
    {
      std::lock_guard lock(mu_);
      offer = offer_;
      bytes = verified_;
    }
    // Both are needed: an offer without verified bytes means no download has succeeded since the
    // last check that changed the offer.
    if (!offer || !bytes) return err("there is no verified download to install: download the update first");
    auto key = update::configured_public_key(cfg_.pubkey);
    if (!key) return std::move(key).take_error();
    auto target = install_target();
    if (!target) return err("the update was not installed: " + target.error());
    // install_release checks the signature once more, right before anything is replaced.
    if (Status s = update::install_release(*target, *bytes, offer->download.signature, *key, cfg_.max_unpacked_bytes); !s)
      return err("the update was not installed: " + s.error());
    // Runs only after a successful install; a failed install returns earlier and leaves the offer
    // and bytes in place for another try. Clearing them here means a further install needs a new
    // check and download.
    std::lock_guard lock(mu_);
    installed_ = offer->version;
    offer_.reset();
    verified_.reset();
    return ok_status();
  });
}

namespace {

// An empty date or notes becomes JSON null. currentVersion is the running program's version from
// the settings, not installed_.
Json offer_json(const UpdateOffer& o, const SemVer& running) {
  return Json{{"version", o.version.text()},
              {"currentVersion", running.text()},
              {"date", o.date.empty() ? Json(nullptr) : Json(o.date)},
              {"notes", o.notes.empty() ? Json(nullptr) : Json(o.notes)}};
}

// An unknown total length is sent as null.
Json length_json(std::optional<uint64_t> n) { return n ? Json(*n) : Json(nullptr); }

// Reports a download's progress on the page's channel; stops the transfer once the page is gone.
update::FetchProgress channel_progress(const host::Channel& ch) {
  struct Seen {
    bool started = false;
    uint64_t reported = 0;
  };
  // The counters live in a shared_ptr, so every copy of the returned callback shares them.
  auto seen = std::make_shared<Seen>();
  return [ch, seen](uint64_t received, std::optional<uint64_t> total) {
    // The first call sends only "started", whatever `received` is, and returns that send's result.
    if (!seen->started) {
      seen->started = true;
      return ch.send(Json{{"event", "started"}, {"contentLength", length_json(total)}});
    }
    // Later calls send only after at least kProgressStep new bytes, or on the byte that completes
    // a known total. With the 256 KiB step, calls at 300 KiB and then 500 KiB send at 300 and skip
    // 500, since only 200 KiB are new.
    const bool last = total && received == *total;
    if (received - seen->reported < kProgressStep && !last) return true;
    seen->reported = received;
    return ch.send_latest(Json{{"event", "progress"}, {"downloaded", received}, {"contentLength", length_json(total)}});
  };
}

using Job = std::function<Result<Json>(Updater&)>;

// Runs `job` on the blocking pool and replies with its outcome.
void run_blocking(host::FacilityCall& c, std::shared_ptr<Updater> updater, Job job) {
  // The responder is moved into a shared_ptr so the completion callback can own it. The captured
  // updater shared_ptr keeps the Updater alive until the job ends.
  auto responder = std::make_shared<host::Responder>(std::move(c.req.responder));
  c.app.runtime().spawn_blocking<Json>([updater, job = std::move(job)] { return job(*updater); },
                                       [responder](Result<Json> r) {
                                         if (r) responder->resolve(std::move(*r));
                                         else responder->reject(r.error());
                                       });
}

void add_download_command(host::FacilityRouter& router, std::shared_ptr<Updater> updater, std::string_view name,
                          bool and_install) {
  router.add("updater", name, [updater, and_install](host::FacilityCall& c) {
    // The channel argument is required; without it the call is answered with an error and nothing
    // runs.
    auto ch = host::Args(c.req).channel("onEvent");
    if (!ch) return host::reply_error(c.req, ch.error());
    run_blocking(c, updater, [ch = *ch, and_install](Updater& u) -> Result<Json> {
      if (Status s = u.download(channel_progress(ch)); !s) return std::move(s).take_error();
      // "finished" is sent only after the download has verified and been kept, and before any
      // install; the result of this send is not checked.
      ch.send(Json{{"event", "finished"}});
      // download and install each take busy_ on their own. When install fails here, the verified
      // download stays kept for a later "install" command.
      if (and_install) {
        if (Status s = u.install(); !s) return std::move(s).take_error();
      }
      return Json(nullptr);
    });
  });
}

}  // namespace

void add_updater_facility(host::FacilityRouter& router, std::shared_ptr<Updater> updater) {
  router.add("updater", "check", [updater](host::FacilityCall& c) {
    run_blocking(c, updater, [](Updater& u) -> Result<Json> {
      auto offer = u.check();
      if (!offer) return std::move(offer).take_error();
      if (!*offer) return Json(nullptr);
      // Null when the feed offers nothing newer; otherwise the offer together with the running
      // version.
      return offer_json(**offer, u.config().running);
    });
  });
  add_download_command(router, updater, "download", false);
  add_download_command(router, updater, "download_and_install", true);
  router.add("updater", "install", [updater](host::FacilityCall& c) {
    run_blocking(c, updater, [](Updater& u) -> Result<Json> {
      if (Status s = u.install(); !s) return std::move(s).take_error();
      return Json(nullptr);
    });
  });
}

}  // namespace orvem::app
