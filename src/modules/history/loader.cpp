/*
 * Loads the user's shell history and the executable names on PATH into a HistoryData.
 * locate_history_files picks the zsh, bash and fish files from the environment, and load_history
 * parses each one. aggregate_history folds repeats into one entry with a use count and latest
 * timestamp, and sort_history_entries orders the entries. The load runs once: start_history_load
 * runs it on a background thread, and history_loader runs it inline when nothing started it. Uses
 * recorded during a background load are queued and replayed onto the new data before it replaces
 * the old.
 */
#include "modules/history/loader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "core/file_read.h"
#include "core/text.h"
#include "core/thread.h"
#include "host/paths.h"
#include "modules/history/queries.h"

namespace orvem::history {

namespace {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool has_metadata(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Path joining as the shells' own tools do it: an empty base leaves the relative part alone.
std::string join(const std::string& base, const std::string& rel) {
  // join("/home/u/", ".zsh_history") and join("/home/u", ".zsh_history") both give
  // "/home/u/.zsh_history".
  if (base.empty()) return rel;
  if (base.back() == '/') return base + rel;
  return base + "/" + rel;
}

}  // namespace

HistoryEnvironment HistoryEnvironment::from_process() {
  return HistoryEnvironment{host::home_dir(), env_var("HISTFILE"), env_var("XDG_DATA_HOME"), env_var("PATH")};
}

HistoryFiles locate_history_files(const HistoryEnvironment& env) {
  HistoryFiles files;
  const auto& home = env.home;
  // HISTFILE is taken for zsh only when it is UTF-8 and names something that exists; otherwise the
  // default under home is used.
  if (env.histfile && text::is_valid_utf8(*env.histfile) && has_metadata(*env.histfile)) {
    files.zsh = *env.histfile;
  } else if (home) {
    files.zsh = join(*home, ".zsh_history");
  }
  if (home) files.bash = join(*home, ".bash_history");
  // The fish file under XDG_DATA_HOME is used only if it exists, with the home default as the
  // fallback.
  if (env.xdg_data_home && text::is_valid_utf8(*env.xdg_data_home) &&
      has_metadata(join(*env.xdg_data_home, "fish/fish_history"))) {
    files.fish = join(*env.xdg_data_home, "fish/fish_history");
  } else if (home) {
    files.fish = join(*home, ".local/share/fish/fish_history");
  }
  return files;
}

std::optional<std::string> read_history_file(const std::string& path) {
  auto content = read_regular_file(path);
  if (!content) return std::nullopt;
  return std::move(*content);
}

std::vector<HistoryEntry> aggregate_history(const std::vector<RawHistoryEntry>& raw) {
  std::vector<HistoryEntry> entries;
  // The keys view the commands inside `raw`, which outlives the map. Entries keep the order of
  // first appearance, and three uses at 5, 9 and 7 give count 3 and last_used 9.
  std::unordered_map<std::string_view, size_t> index;
  entries.reserve(raw.size());
  for (const auto& r : raw) {
    auto [it, inserted] = index.try_emplace(r.command, entries.size());
    if (inserted) entries.push_back({r.command, 0, 0});
    auto& e = entries[it->second];
    // The count stops at UINT32_MAX instead of wrapping.
    if (e.count != UINT32_MAX) ++e.count;
    if (r.timestamp > e.last_used) e.last_used = r.timestamp;
  }
  return entries;
}

void sort_history_entries(std::vector<HistoryEntry>& entries) {
  // Newest first, then most used. The sort is stable, so full ties keep the order of first
  // appearance.
  std::stable_sort(entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    if (a.last_used != b.last_used) return a.last_used > b.last_used;
    return a.count > b.count;
  });
}

std::vector<std::string> scan_path_executables(const std::optional<std::string>& path_var) {
  if (!path_var || !text::is_valid_utf8(*path_var)) return {};
  std::set<std::string> names;
  size_t start = 0;
  while (true) {
    const size_t colon = path_var->find(':', start);
    const std::string dir = path_var->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (DIR* d = ::opendir(dir.c_str())) {
      const int dfd = ::dirfd(d);
      while (true) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) break;
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || e->d_type == DT_DIR) continue;
        struct stat st {};
        // The entry itself is inspected, not a link's target. When readdir cannot tell the type,
        // the stat result filters out directories.
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (e->d_type == DT_UNKNOWN && S_ISDIR(st.st_mode)) continue;
        // Any execute bit qualifies. The set removes names found in several directories and
        // returns them sorted.
        if ((st.st_mode & 0111) == 0 || !text::is_valid_utf8(name)) continue;
        names.emplace(name);
      }
      ::closedir(d);
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {names.begin(), names.end()};
}

HistoryData load_history(const HistoryEnvironment& env) {
  const HistoryFiles files = locate_history_files(env);
  std::vector<RawHistoryEntry> raw;
  if (files.zsh) {
    // zsh bytes go to the parser unchecked, while a bash or fish file that is not valid UTF-8 is
    // ignored whole.
    if (auto bytes = read_history_file(*files.zsh)) parse_zsh_history(*bytes, raw);
  }
  if (files.bash) {
    auto t = read_history_file(*files.bash);
    if (t && text::is_valid_utf8(*t)) parse_bash_history(*t, raw);
  }
  if (files.fish) {
    auto t = read_history_file(*files.fish);
    if (t && text::is_valid_utf8(*t)) parse_fish_history(*t, raw);
  }
  HistoryData data;
  data.entries = aggregate_history(raw);
  sort_history_entries(data.entries);
  data.executables = scan_path_executables(env.path);
  return data;
}

namespace {

// Counts `uses` on `data` in their order, then sorts once.
void replay(HistoryData& data, const std::vector<RecordedUse>& uses) {
  for (const auto& use : uses) {
    auto it = std::find_if(data.entries.begin(), data.entries.end(),
                           [&](const HistoryEntry& e) { return e.command == use.command; });
    if (it == data.entries.end()) {
      // A command new to the data starts with one use at its time. An existing one takes the use's
      // time as last_used, not the later of the two.
      data.entries.push_back({use.command, use.at, 1});
      continue;
    }
    if (it->count != UINT32_MAX) ++it->count;
    it->last_used = use.at;
  }
  if (!uses.empty()) sort_history_entries(data.entries);
}

}  // namespace

void start_history_load(std::shared_ptr<HistoryState> state) {
  {
    std::lock_guard g(state->mu);
    // Only the first call spawns a load thread.
    if (state->load_started) return;
    state->load_started = true;
  }
  spawn_detached("orvem-history-load", [state = std::move(state)] {
    HistoryData loaded = load_history(state->environment());
    // The uses recorded meanwhile are counted outside the lock, so that a command on the main
    // thread never waits for more than the final swap.
    std::unique_lock lock(state->mu);
    // Uses keep arriving during a replay, so the queue is drained until it is found empty under
    // the lock. The swap below happens in that same hold of the lock, so no use is lost between
    // the last check and the swap.
    while (!state->recorded_while_loading.empty()) {
      auto uses = std::exchange(state->recorded_while_loading, {});
      lock.unlock();
      replay(loaded, uses);
      lock.lock();
    }
    state->data = std::move(loaded);
    state->loaded = true;
    state->loaded_cv.notify_all();
  });
}

bool wait_history_loaded(HistoryState& state, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state.mu);
  // True when the load finished within `timeout`.
  return state.loaded_cv.wait_for(lock, timeout, [&] { return state.loaded; });
}

void HistoryGuard::record(std::string_view command, int64_t now) {
  record_command(data, command, now);
  // The use is applied to the current data at once. While a load is pending it is also queued with
  // the trimmed command, so the loaded data gets it too.
  if (!state.loaded && !text::trim(command).empty()) {
    state.recorded_while_loading.push_back({std::string(text::trim(command)), now});
  }
}

HistoryGuard history_loader(HistoryState& state) {
  std::unique_lock lock(state.mu);
  // Nobody started a load, so it runs here, inline and under the lock, and the guard then returns
  // complete data.
  if (!state.load_started) {
    state.load_started = true;
    state.data = load_history(state.environment());
    state.loaded = true;
  }
  // The guard holds the lock, so the data cannot be swapped while a caller uses it.
  return HistoryGuard{std::move(lock), state, state.data};
}

}  // namespace orvem::history
