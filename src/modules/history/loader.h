// Loading the history: finding the three files, reading them (regular files only), merging their
// occurrences into distinct commands, and listing the executables on PATH. Nothing here reports an
// error or logs: what cannot be read is left out.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modules/history/parse.h"
#include "modules/history/state.h"

namespace orvem::history {

// The history files the load reads; none where a file has no usable location.
struct HistoryFiles {
  std::optional<std::string> zsh;
  std::optional<std::string> bash;
  std::optional<std::string> fish;
};

// zsh: HISTFILE when it is valid UTF-8 and its metadata can be read, else ~/.zsh_history. bash:
// ~/.bash_history. fish: $XDG_DATA_HOME/fish/fish_history when that exists, else
// ~/.local/share/fish/fish_history.
HistoryFiles locate_history_files(const HistoryEnvironment& env);

// The whole content of a regular file. FIFOs, devices, sockets and folders are not read: opening or
// reading one could block the main thread for good or consume someone else's data.
std::optional<std::string> read_history_file(const std::string& path);

// Merges occurrences by exact text: count of occurrences, greatest positive time.
std::vector<HistoryEntry> aggregate_history(const std::vector<RawHistoryEntry>& raw);

// Stable: last_used descending, then count descending.
void sort_history_entries(std::vector<HistoryEntry>& entries);

// Names of the non-directory entries with an execute bit (links judged by their own bits) in the
// directories of `path_var`, valid UTF-8 only, distinct, in byte order.
std::vector<std::string> scan_path_executables(const std::optional<std::string>& path_var);

HistoryData load_history(const HistoryEnvironment& env);

// Starts the one load of the history on a thread of its own, unless it has started already. The
// program calls it at start-up, long before the first history command.
void start_history_load(std::shared_ptr<HistoryState> state);

// True once the load has finished, waiting at most `timeout`.
bool wait_history_loaded(HistoryState& state, std::chrono::milliseconds timeout);

// The history under the state's lock. The commands run on the main thread, so this never waits for a
// load in progress: until it has finished, the answer comes from what was recorded since the start
// (a suggestion is asked again at the next keystroke). A state whose load was never started is
// loaded here, on first use.
struct HistoryGuard {
  std::unique_lock<std::mutex> lock;
  HistoryState& state;
  HistoryData& data;

  // Counts one use of `command` at `now`; one counted before the load has finished is counted again
  // on the loaded history once it is there.
  void record(std::string_view command, int64_t now);
};
HistoryGuard history_loader(HistoryState& state);

}  // namespace orvem::history
