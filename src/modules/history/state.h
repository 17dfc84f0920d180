// The user's shell history as the history commands see it: loaded once from the zsh, bash and fish
// history files and the executables on PATH (off the main thread, from start-up); afterwards changed
// only in memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvem::history {

// One distinct command.
struct HistoryEntry {
  std::string command;    // trimmed, never empty, unique byte for byte
  int64_t last_used = 0;  // seconds since the epoch of the latest dated use; 0 when none, never below 0
  uint32_t count = 0;

  bool operator==(const HistoryEntry&) const = default;
};

struct HistoryData {
  // Display order: last_used descending, then count descending.
  std::vector<HistoryEntry> entries;
  // Executable names on PATH, each once, in ascending byte order.
  std::vector<std::string> executables;
};

// What the load reads from the process environment, gathered in one place so that a test can point
// the load at a temporary home without touching the real environment.
struct HistoryEnvironment {
  std::optional<std::string> home;           // HOME, else the password database's entry
  std::optional<std::string> histfile;       // HISTFILE
  std::optional<std::string> xdg_data_home;  // XDG_DATA_HOME
  std::optional<std::string> path;           // PATH

  static HistoryEnvironment from_process();
};

// One use recorded through the interface before the load had finished, replayed onto the loaded
// history so that it is not lost.
struct RecordedUse {
  std::string command;
  int64_t at = 0;
};

struct HistoryState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::history::HistoryState";

  HistoryState() : environment(&HistoryEnvironment::from_process) {}
  explicit HistoryState(std::function<HistoryEnvironment()> env) : environment(std::move(env)) {}

  std::mutex mu;
  std::condition_variable loaded_cv;
  // What the commands answer from: the loaded history, or, while the load runs, only the uses
  // recorded since the start.
  HistoryData data;
  bool load_started = false;
  bool loaded = false;
  std::vector<RecordedUse> recorded_while_loading;
  std::function<HistoryEnvironment()> environment;
};

}  // namespace orvem::history
