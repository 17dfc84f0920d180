/*
 * Keeps named JSON object stores in memory and writes them to files in one folder, with a
 * background thread that saves changed stores after a delay. Every member locks mu_ around the
 * map; write also holds write_mu_, so two saves never overlap, and drops mu_ while the file is
 * written, so callers are not blocked on the disk. Each change bumps a store's generation and each
 * write records which generation reached disk, so a change made during a write leaves the store
 * unsaved. The store facility unpacks the page's arguments and forwards them to these members.
 */
#include "host/facility_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/atomic_file.h"
#include "core/file_read.h"
#include "core/json_parse.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/thread.h"
#include "host/args.h"
#include "host/facilities.h"
#include "host/ipc_wire.h"
#include "host/reply.h"

namespace orvem::host {

namespace {
constexpr std::string_view kTarget = "orvem_lib::host::store";
using Clock = std::chrono::steady_clock;

// The last path component is not followed if it is a link. A missing file is not an error: missing
// is set and the text is empty.
Result<std::string> read_whole(const std::string& path, bool& missing) {
  missing = false;
  auto content = read_regular_file(path, {.follow_last_link = false});
  if (content) return std::move(*content);
  if (content.error().kind == ReadFailure::Kind::NotFound) {
    missing = true;
    return std::string();
  }
  return err(content.error().text());
}
}  // namespace

// Keeps a name to one plain file directly in the store folder: no separators, no leading dot
// (which also covers "." and ".."), no control bytes, and at most 255 bytes.
Status check_store_name(std::string_view name) {
  auto bad = [&](std::string_view why) { return err("invalid store name `" + std::string(name) + "`: " + std::string(why)); };
  if (name.empty()) return bad("empty");
  if (name.size() > 255) return bad("longer than 255 bytes");
  if (name == "." || name == "..") return bad("not a file name");
  if (name.front() == '.') return bad("begins with \".\"");
  for (char c : name) {
    if (c == '/' || c == '\\') return bad("contains a path separator");
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return bad("contains a control character");
  }
  return ok_status();
}

StoreSet::StoreSet(std::function<Result<std::string>()> folder) : folder_(std::move(folder)) {
  // The thread is started in the constructor body, after all members exist; it removes temporaries
  // from an interrupted save before its loop can write anything.
  writer_ = std::thread([this] {
    set_current_thread_name("orvem-store");
    remove_leftovers();
    writer_loop();
  });
}

StoreSet::~StoreSet() {
  {
    std::lock_guard g(mu_);
    // The flag is set under mu_ before notifying, so the writer sees it when it wakes and cannot
    // miss it between its check and its wait.
    stopping_ = true;
  }
  cv_.notify_all();
  if (writer_.joinable()) writer_.join();
  // Once the writer has stopped, every store still unsaved, including one whose delay had not run
  // out, is written on this thread.
  flush_all();
}

void StoreSet::remove_leftovers() {
  auto dir = folder_();
  if (!dir) return;
  // Only temporaries older than kStaleTemporaryAge are removed.
  if (const size_t n = remove_stale_temporaries(*dir, kStaleTemporaryAge)) {
    log::info(kTarget, "removed " + std::to_string(n) + " temporary file(s) left by an interrupted save");
  }
}

Result<Json> StoreSet::read_file(const std::string& name) {
  auto dir = folder_();
  if (!dir) return std::move(dir).take_error();
  const std::string path = *dir + "/" + name;
  bool missing = false;
  auto text = read_whole(path, missing);
  if (!text) return err("cannot read store " + name + ": " + text.error());
  // A missing file gives null, which open treats as a store with nothing loaded.
  if (missing) return Json(nullptr);
  auto parsed = parse_json_bounded(*text);
  // Text that does not parse, or JSON that is not an object such as [1,2], counts as damaged.
  if (!parsed || !parsed->is_object()) {
    // Starting empty would overwrite the user's file at the next save; keep it beside the store,
    // under a name of its own so that an earlier damaged file kept there stays as it was.
    auto aside = move_aside(path, ".corrupt");
    if (!aside) return err("store " + name + " is damaged and cannot be moved aside: " + aside.error());
    const std::string why = parsed ? "not a JSON object" : parsed.error();
    log::warn(kTarget, "store " + name + " is damaged (" + why + "); kept as " + aside->substr(dir->size() + 1));
    return Json(nullptr);
  }
  return std::move(*parsed);
}

Result<StoreSet::Store*> StoreSet::open(std::string_view name) {
  if (auto ok = check_store_name(name); !ok) return std::move(ok).take_error();
  auto it = stores_.find(name);
  // Must be called with mu_ held. A name is read from disk only the first time it is used; after
  // that the memory copy answers until reload, and the returned pointer into the map stays valid
  // because no member here erases an entry.
  if (it != stores_.end()) return &it->second;
  auto data = read_file(std::string(name));
  if (!data) return std::move(data).take_error();
  Store s;
  // A null result, from a missing or moved-aside file, leaves the new Store's own initial data.
  if (!data->is_null()) s.data = std::move(*data);
  auto [ins, _] = stores_.emplace(std::string(name), std::move(s));
  return &ins->second;
}

void StoreSet::changed(Store& s) {
  // Counted even with autosave off, so save and flush_all still see the store as unsaved.
  ++s.generation;
  if (!s.autosave) return;
  const auto now = Clock::now();
  if (!s.first_unsaved) s.first_unsaved = now;
  // Each change pushes the save back by the delay, but never past kMaxDeferral after the first
  // unsaved change, so a steady stream of changes faster than the delay still gets saved.
  s.due = std::min(now + s.delay, *s.first_unsaved + kMaxDeferral);
  // Wakes the writer so it can recompute the earliest due time.
  cv_.notify_all();
}

Status StoreSet::load(std::string_view name, std::optional<std::chrono::milliseconds> delay, bool autosave_off,
                      std::optional<Json> defaults) {
  std::lock_guard g(mu_);
  // Taken before open, which would insert the name.
  const bool fresh = stores_.find(name) == stores_.end();
  auto s = open(name);
  if (!s) return std::move(s).take_error();
  Store& st = **s;
  if (autosave_off) {
    st.autosave = false;
    // Turning autosave off also cancels a pending save; the change stays unsaved until save or
    // flush_all.
    st.due.reset();
  } else if (delay) {
    st.autosave = true;
    st.delay = *delay;
  }
  if (defaults && defaults->is_object()) {
    st.defaults = std::move(*defaults);
    // Filled only on the first load. Defaults never replace keys read from the file, and later
    // loads only replace the defaults that reset uses. The generation is not bumped, so nothing is
    // saved just for them.
    if (fresh) {
      // Defaults fill what the file does not have; they are not a change to write.
      for (auto& [k, v] : st.defaults.items()) {
        if (!st.data.contains(k)) st.data[k] = v;
      }
    }
  }
  return ok_status();
}

bool StoreSet::loaded(std::string_view name) const {
  std::lock_guard g(mu_);
  return stores_.find(name) != stores_.end();
}

Result<Json> StoreSet::get(std::string_view name, std::string_view key) {
  std::lock_guard g(mu_);
  auto s = open(name);
  if (!s) return std::move(s).take_error();
  // An absent key reads as null, like a stored null; has tells them apart.
  auto it = (*s)->data.find(std::string(key));
  return it == (*s)->data.end() ? Json(nullptr) : *it;
}

Result<bool> StoreSet::has(std::string_view name, std::string_view key) {
  std::lock_guard g(mu_);
  auto s = open(name);
  if (!s) return std::move(s).take_error();
  return (*s)->data.contains(std::string(key));
}

Status StoreSet::set(std::string_view name, std::string_view key, Json value) {
  std::lock_guard g(mu_);
  auto s = open(name);
  if (!s) return std::move(s).take_error();
  (*s)->data[std::string(key)] = std::move(value);
  changed(**s);
  return ok_status();
}

Result<bool> StoreSet::remove(std::string_view name, std::string_view key) {
  std::lock_guard g(mu_);
  auto s = open(name);
  if (!s) return std::move(s).take_error();
  // Deleting an absent key is no change and schedules no save.
  const bool existed = (*s)->data.erase(std::string(key)) > 0;
  if (existed) changed(**s);
  return existed;
}

Status StoreSet::clear(std::string_view name) {
  std::lock_guard g(mu_);
  auto s = open(name);
  if (!s) return std::move(s).take_error();
  (*s)->data = Json::object();
  changed(**s);
  return ok_status();
}

Status StoreSet::reset(std::string_view name) {
  std::lock_guard g(mu_);
  auto s = open(name);
  if (!s) return std::move(s).take_error();
  (*s)->data = (*s)->defaults;
  changed(**s);
  return ok_status();
}

Result<Json> StoreSet::keys(std::string_view name) {
  std::lock_guard g(mu_);
  auto s = open(name);
  if (!s) return std::move(s).take_error();
  Json out = Json::array();
  for (auto& [k, v] : (*s)->data.items()) out.push_back(k);
  return out;
}

Result<Json> StoreSet::values(std::string_view name) {
  std::lock_guard g(mu_);
  auto s = open(name);
  if (!s) return std::move(s).take_error();
  Json out = Json::array();
  for (auto& [k, v] : (*s)->data.items()) out.push_back(v);
  return out;
}

Result<Json> StoreSet::entries(std::string_view name) {
  std::lock_guard g(mu_);
  auto s = open(name);
  if (!s) return std::move(s).take_error();
  Json out = Json::array();
  for (auto& [k, v] : (*s)->data.items()) out.push_back(Json::array({k, v}));
  return out;
}

Result<size_t> StoreSet::length(std::string_view name) {
  std::lock_guard g(mu_);
  auto s = open(name);
  if (!s) return std::move(s).take_error();
  return (*s)->data.size();
}

Status StoreSet::reload(std::string_view name) {
  std::lock_guard g(mu_);
  auto s = open(name);
  if (!s) return std::move(s).take_error();
  auto data = read_file(std::string(name));
  if (!data) return std::move(data).take_error();
  Store& st = **s;
  st.data = data->is_null() ? st.defaults : std::move(*data);
  // What is in memory is now what is on disk.
  st.saved_generation = ++st.generation;
  // Any pending autosave is cancelled.
  st.due.reset();
  st.first_unsaved.reset();
  return ok_status();
}

Status StoreSet::save(std::string_view name) {
  {
    std::lock_guard g(mu_);
    // Opens, reading the file if needed, under mu_, then releases it: write takes write_mu_ before
    // mu_, and holding mu_ here would take them in the reverse order.
    auto s = open(name);
    if (!s) return std::move(s).take_error();
  }
  return write(std::string(name));
}

Status StoreSet::write(const std::string& name) {
  // Serializes whole writes, so one file is never written by two threads at once.
  std::lock_guard w(write_mu_);
  std::string text;
  uint64_t generation = 0;
  {
    std::lock_guard g(mu_);
    auto it = stores_.find(name);
    // A store that was never opened has nothing to write.
    if (it == stores_.end()) return ok_status();
    Store& s = it->second;
    // Clearing the schedule first keeps the writer from picking this store again while it is being
    // written; a change during the write sets a new due time.
    s.due.reset();
    s.first_unsaved.reset();
    // An unchanged store is skipped, except at generation 0, which is always written, so an
    // explicit save of a fresh store creates its file.
    if (s.generation == s.saved_generation && s.generation != 0) return ok_status();
    // Pretty-printed with two spaces; invalid UTF-8 in strings is replaced rather than failing the
    // dump.
    text = s.data.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
    generation = s.generation;
  }
  auto dir = folder_();
  // Written without mu_, so reads and changes go on during the disk write.
  Status written = dir ? write_file_atomic(*dir + "/" + name, text) : Status(std::move(dir).take_error());
  std::lock_guard g(mu_);
  auto it = stores_.find(name);
  if (it == stores_.end()) return written;
  Store& s = it->second;
  if (written) {
    // max keeps the newest saved generation if writes finish out of order; a change made meanwhile
    // has a higher generation and stays unsaved.
    s.saved_generation = std::max(s.saved_generation, generation);
  } else if (s.autosave && s.generation != s.saved_generation) {
    // Try again later rather than lose the change; the error goes to the log.
    log::warn(kTarget, "cannot write store " + name + ": " + written.error());
    // Only an autosaved store that is still unsaved is retried, after 2 seconds; otherwise the
    // error is only returned.
    s.due = Clock::now() + std::chrono::seconds(2);
    cv_.notify_all();
  }
  if (!written) return err("cannot write store " + name + ": " + written.error());
  return ok_status();
}

void StoreSet::flush_all() {
  std::vector<std::string> dirty;
  {
    std::lock_guard g(mu_);
    for (auto& [name, s] : stores_) {
      // The names are copied out so that write can take its own locks in their usual order.
      if (s.generation != s.saved_generation) dirty.push_back(name);
    }
  }
  for (auto& name : dirty) (void)write(name);
}

void StoreSet::writer_loop() {
  std::unique_lock lk(mu_);
  // mu_ is held except during a write, so stopping_ and every due time are read under the lock.
  while (!stopping_) {
    std::optional<Clock::time_point> next;
    std::string next_name;
    for (auto& [name, s] : stores_) {
      // Picks the store due first; on a tie the first name in map order wins.
      if (s.due && (!next || *s.due < *next)) {
        next = s.due;
        next_name = name;
      }
    }
    if (!next) {
      // Nothing is scheduled: sleep until notified.
      cv_.wait(lk);
      continue;
    }
    if (Clock::now() < *next) {
      // After the wait the loop scans again, since a newer change may have moved this due time or
      // scheduled another store earlier; a spurious wakeup just scans again.
      cv_.wait_until(lk, *next);
      continue;
    }
    // Unlocked because write takes write_mu_ and then mu_.
    lk.unlock();
    (void)write(next_name);
    lk.lock();
  }
}

namespace {

// Every store command first reads its "store" argument and replies with the error if that fails;
// only then does body run, with the shared StoreSet and the name.
void add(FacilityRouter& router, const std::shared_ptr<StoreSet>& stores, std::string_view command,
         std::function<void(StoreSet&, FacilityCall&, const Args&, const std::string&)> body) {
  // Each handler holds a copy of the shared_ptr, so the StoreSet lives as long as any of them.
  router.add("store", command, [stores, body = std::move(body)](FacilityCall& call) {
    const Args a(call.req);
    auto name = a.text("store");
    if (!name) return reply_error(call.req, name.error());
    body(*stores, call, a, *name);
  });
}

template <typename T>
void reply_result(Request& req, Result<T> r) {
  if (!r) return reply_error(req, r.error());
  // The value is wrapped in Json: a bool for has and delete, a number for length.
  reply_ok(req, Json(std::move(*r)));
}
}  // namespace

void add_store_facility(FacilityRouter& router, std::shared_ptr<StoreSet> stores) {
  add(router, stores, "load", [](StoreSet& s, FacilityCall& c, const Args& a, const std::string& name) {
    std::optional<std::chrono::milliseconds> delay;
    bool off = false;
    auto autosave = a.optional("autoSave");
    if (!autosave) return reply_error(c.req, autosave.error());
    if (const Json* v = *autosave) {
      if (v->is_boolean()) {
        // true selects kDefaultDelay; false turns autosave off.
        off = !v->get<bool>();
        if (!off) delay = StoreSet::kDefaultDelay;
      } else if (v->is_number_integer() && v->get<int64_t>() >= 0) {
        // Non-negative milliseconds, capped at one hour: 5000000 becomes 3600000, and 0 saves on
        // the writer's next pass.
        delay = std::chrono::milliseconds(std::min<int64_t>(v->get<int64_t>(), 3600000));
      } else {
        return reply_error(c.req, a.frame("autoSave", "expected a delay in milliseconds or a boolean"));
      }
    }
    auto defaults = a.optional("defaults");
    if (!defaults) return reply_error(c.req, defaults.error());
    std::optional<Json> dflt;
    if (const Json* d = *defaults) {
      if (!d->is_object()) return reply_error(c.req, a.frame("defaults", "expected an object"));
      // The object is copied out of the request.
      dflt = *d;
    }
    reply_status(c.req, s.load(name, delay, off, std::move(dflt)));
  });
  add(router, stores, "get_store", [](StoreSet& s, FacilityCall& c, const Args&, const std::string& name) {
    // Tells whether the store is open without opening it, unlike the other commands, which load
    // the store on first use.
    reply_ok(c.req, s.loaded(name));
  });
  add(router, stores, "get", [](StoreSet& s, FacilityCall& c, const Args& a, const std::string& name) {
    auto key = a.text("key");
    if (!key) return reply_error(c.req, key.error());
    reply(c.req, s.get(name, *key));
  });
  add(router, stores, "has", [](StoreSet& s, FacilityCall& c, const Args& a, const std::string& name) {
    auto key = a.text("key");
    if (!key) return reply_error(c.req, key.error());
    reply_result(c.req, s.has(name, *key));
  });
  add(router, stores, "set", [](StoreSet& s, FacilityCall& c, const Args& a, const std::string& name) {
    auto key = a.text("key");
    if (!key) return reply_error(c.req, key.error());
    auto value = a.optional("value");
    if (!value) return reply_error(c.req, value.error());
    // A missing value is stored as null.
    reply_status(c.req, s.set(name, *key, *value ? **value : Json(nullptr)));
  });
  add(router, stores, "delete", [](StoreSet& s, FacilityCall& c, const Args& a, const std::string& name) {
    auto key = a.text("key");
    if (!key) return reply_error(c.req, key.error());
    reply_result(c.req, s.remove(name, *key));
  });
  add(router, stores, "clear", [](StoreSet& s, FacilityCall& c, const Args&, const std::string& name) {
    reply_status(c.req, s.clear(name));
  });
  add(router, stores, "reset", [](StoreSet& s, FacilityCall& c, const Args&, const std::string& name) {
    reply_status(c.req, s.reset(name));
  });
  add(router, stores, "keys", [](StoreSet& s, FacilityCall& c, const Args&, const std::string& name) {
    reply(c.req, s.keys(name));
  });
  add(router, stores, "values", [](StoreSet& s, FacilityCall& c, const Args&, const std::string& name) {
    reply(c.req, s.values(name));
  });
  add(router, stores, "entries", [](StoreSet& s, FacilityCall& c, const Args&, const std::string& name) {
    reply(c.req, s.entries(name));
  });
  add(router, stores, "length", [](StoreSet& s, FacilityCall& c, const Args&, const std::string& name) {
    reply_result(c.req, s.length(name));
  });
  add(router, stores, "reload", [](StoreSet& s, FacilityCall& c, const Args&, const std::string& name) {
    reply_status(c.req, s.reload(name));
  });
  add(router, stores, "save", [](StoreSet& s, FacilityCall& c, const Args&, const std::string& name) {
    reply_status(c.req, s.save(name));
  });
}

}  // namespace orvem::host
