// Atomic replacement of a file: a temporary file in the same folder, created exclusively, written,
// flushed to the device, given the old file's mode and renamed over the target. Readers see the old
// content or the new, never a mix; a failure leaves the target untouched and removes the temporary.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/result.h"

namespace orvem {

struct AtomicWriteOptions {
  // Mode of a new file; an existing target keeps its own mode.
  mode_t new_file_mode = 0600;
  // Also fsync the folder so the rename itself survives a crash.
  bool sync_dir = true;
  // When the last component is a symbolic link to an existing file, replace that file in its own
  // folder and keep the link (dotfiles managed by links, AGENTS.md -> CLAUDE.md). A dangling link is
  // refused rather than written through. False replaces the link itself.
  bool through_last_link = false;
};

// Error texts are "<what>: <os error text>" for the failing step.
Status write_file_atomic(const std::string& path, std::string_view content, AtomicWriteOptions opts = {});

// The same replacement in two steps, so that several files can be written out in full before any of
// them is put in place: prepare_file_atomic writes and syncs the temporary (the target is not touched
// yet); commit() renames it over the target and syncs the folder. A prepared file that is never
// committed is removed when it goes out of scope.
class PreparedFile {
 public:
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;
  PreparedFile(PreparedFile&& o) noexcept;
  PreparedFile& operator=(PreparedFile&& o) noexcept;
  ~PreparedFile();

  // The file that commit() replaces: the given path, or the file behind its link.
  const std::string& target() const { return target_; }
  Status commit();

 private:
  friend Result<PreparedFile> prepare_file_atomic(const std::string&, std::string_view, AtomicWriteOptions);
  PreparedFile(std::string target, std::string temp, bool sync_dir)
      : target_(std::move(target)), temp_(std::move(temp)), sync_dir_(sync_dir) {}
  std::string target_;
  std::string temp_;  // empty once committed or moved from
  bool sync_dir_ = true;
};

Result<PreparedFile> prepare_file_atomic(const std::string& path, std::string_view content, AtomicWriteOptions opts = {});

// Removes the temporaries that write_file_atomic leaves in `dir` when the process dies mid-write:
// regular files of ours with its name form, untouched for at least `min_age`. Returns how many.
size_t remove_stale_temporaries(const std::string& dir, std::chrono::seconds min_age);

// Renames `path` to `path` + `suffix`, or when that name is taken to the first free `path` + `suffix`
// + ".N" (N = 1, 2, ...), never replacing a file. Returns the new path.
Result<std::string> move_aside(const std::string& path, std::string_view suffix);

// Random [A-Za-z0-9] characters from the system's entropy source.
std::string random_alnum(size_t n);

}  // namespace orvem
