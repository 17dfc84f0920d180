// Loading the history: finding the three files, reading them (regular files only), merging their
// occurrences into distinct commands, and listing the executables on PATH. Nothing here reports an
// error or logs: what cannot be read is left out.
#pragma once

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

// The loaded history under the state's lock; the first call loads it.
struct HistoryGuard {
  std::unique_lock<std::mutex> lock;
  HistoryData& data;
};
HistoryGuard history_loader(HistoryState& state);

}  // namespace orvem::history
