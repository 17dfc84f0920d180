// Change events of directories through inotify. Each directory is watched on its own (its entries,
// not their sub-directories), for changes only: creation, deletion, modification, a write closed,
// attributes and moves; opening and reading are never reported, or listing a folder would look like
// a change. A directory that is deleted or moved away reports `gone` and is no longer watched.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace orvem::platform {

struct DirEvent {
  int watch = -1;    // the id add() gave; -1 for an overflow
  std::string name;  // the entry's name; empty when the event concerns the directory itself
  bool overflow = false;  // events were lost: every watched directory may have changed
  bool gone = false;      // the directory was deleted or moved away; its id is dead
};

class DirEventSource {
 public:
  static Result<DirEventSource> open();

  DirEventSource(DirEventSource&&) noexcept = default;
  DirEventSource& operator=(DirEventSource&&) noexcept = default;

  // Starts watching `dir` (a canonical directory path). The same directory reached by two paths gives
  // the same id. The error is the OS error text.
  Result<int> add(const std::string& dir);
  void remove(int watch);

  enum class Wait { Events, Timeout, Stopped };
  // Waits up to `timeout` (none: without limit) and appends what arrived to `out`.
  Wait wait(std::optional<std::chrono::milliseconds> timeout, std::vector<DirEvent>& out);
  // Makes the current and every later wait() return Stopped. Callable from any thread.
  void stop();

 private:
  DirEventSource(UniqueFd inotify, UniqueFd wake) : inotify_(std::move(inotify)), wake_(std::move(wake)) {}
  void drain(std::vector<DirEvent>& out);

  static constexpr size_t kBufBytes = 64 * 1024;
  UniqueFd inotify_;
  UniqueFd wake_;  // eventfd
  std::unique_ptr<char[]> buf_;
};

}  // namespace orvem::platform
