// The key-value store facility: named stores, each a JSON object kept in memory and written to one
// file in the application-data folder once its delay has passed after the last change (debounced;
// a store that keeps changing is still written at least every few seconds). Writes are atomic. Store
// names are file names confined to that folder. Unsaved changes are written by flush_all at exit. A
// file that is not a JSON object (or nests too deeply) is kept aside as "<name>.corrupt" (".corrupt.1",
// ... when that is taken) and the store starts empty.
//
// Commands ("plugin:store|<command>", argument `store` names the file, as "orvem-settings.json"):
//   load {store, autoSave?, defaults?}  autoSave: delay in ms, true (100 ms) or false (only on save)
//   get {store, key} -> value or null     set {store, key, value}      has {store, key} -> bool
//   delete {store, key} -> bool           clear {store}                reset {store} (to defaults)
//   keys / values / entries / length {store}                          reload {store} (from disk)
//   save {store} (now)                    get_store {store} -> bool (loaded)
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orvem::host {

class FacilityRouter;

// Ok for a name that is a plain file name: not empty, at most 255 bytes, no "/" or "\", no control
// characters, not "." or "..", not beginning with "." (the folder's own files are hidden ones).
Status check_store_name(std::string_view name);

class StoreSet {
 public:
  static constexpr std::chrono::milliseconds kDefaultDelay{100};
  // However often a store changes, it is written at least this often.
  static constexpr std::chrono::milliseconds kMaxDeferral{5000};
  // Temporaries of an interrupted save older than this are removed when the set starts; a younger
  // one may belong to a save in progress in another instance.
  static constexpr std::chrono::seconds kStaleTemporaryAge{600};

  // `folder` gives the application-data folder (created on demand).
  explicit StoreSet(std::function<Result<std::string>()> folder);
  ~StoreSet();  // writes what is unsaved, then stops the writer
  StoreSet(const StoreSet&) = delete;
  StoreSet& operator=(const StoreSet&) = delete;

  // autosave: none keeps the store's delay (100 ms for a new store); a zero delay with
  // `autosave_off` writes only on save().
  Status load(std::string_view name, std::optional<std::chrono::milliseconds> delay, bool autosave_off,
              std::optional<Json> defaults);
  bool loaded(std::string_view name) const;

  Result<Json> get(std::string_view name, std::string_view key);
  Result<bool> has(std::string_view name, std::string_view key);
  Status set(std::string_view name, std::string_view key, Json value);
  Result<bool> remove(std::string_view name, std::string_view key);
  Status clear(std::string_view name);
  Status reset(std::string_view name);
  Result<Json> keys(std::string_view name);
  Result<Json> values(std::string_view name);
  Result<Json> entries(std::string_view name);
  Result<size_t> length(std::string_view name);
  Status reload(std::string_view name);
  Status save(std::string_view name);

  // Writes every store with unsaved changes now.
  void flush_all();

 private:
  struct Store {
    Json data = Json::object();
    Json defaults = Json::object();
    std::chrono::milliseconds delay = kDefaultDelay;
    bool autosave = true;
    uint64_t generation = 0;        // bumped on every change
    uint64_t saved_generation = 0;  // the last generation on disk
    std::optional<std::chrono::steady_clock::time_point> due;
    std::optional<std::chrono::steady_clock::time_point> first_unsaved;
  };

  void remove_leftovers();
  Result<Store*> open(std::string_view name);  // under mu_
  Result<Json> read_file(const std::string& name);
  void changed(Store& s);  // under mu_
  Status write(const std::string& name);
  void writer_loop();

  std::function<Result<std::string>()> folder_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Store, std::less<>> stores_;
  bool stopping_ = false;
  std::mutex write_mu_;  // one writer at a time, so an older snapshot never lands after a newer one
  std::thread writer_;
};

void add_store_facility(FacilityRouter& router, std::shared_ptr<StoreSet> stores);

}  // namespace orvem::host
