// The one way to read a file that someone else controls (the user, another program, a repository).
//
// Only regular files are read: a FIFO, a device or a socket is refused without being opened for reading
// in a way that could block or act (the type is checked before opening and again on the descriptor,
// in case the path was swapped in between); folders are refused with their own kind.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/expected.h"
#include "core/unique_fd.h"

namespace orvem {

struct ReadFailure {
  enum class Kind { Os, NotFound, IsDirectory, NotRegular, TooLarge };
  Kind kind = Kind::Os;
  int os_errno = 0;  // set for Os and NotFound
  // "<description> (os error N)" for Os and NotFound, else "is a directory", "not a regular file",
  // "file too large".
  std::string text() const;
};

struct ReadOptions {
  // False refuses a path whose last component is a symbolic link (ELOOP, as an Os failure).
  bool follow_last_link = true;
  // A file larger than this is refused as TooLarge before anything is read.
  uint64_t max_bytes = std::numeric_limits<uint64_t>::max();
};

struct OpenFile {
  UniqueFd fd;
  struct stat st {};
};

// Opens a regular file for reading (O_CLOEXEC | O_NOCTTY | O_NONBLOCK, which regular files ignore).
Expected<OpenFile, ReadFailure> open_regular_file(const std::string& path, ReadOptions opts = {});

// Reads a regular file whole. A file that grows while it is read is cut at max_bytes.
Expected<std::string, ReadFailure> read_regular_file(const std::string& path, ReadOptions opts = {});

// Reads up to `length` bytes from `offset` of an open file; short only at the end of the file.
Expected<std::string, ReadFailure> read_file_range(int fd, uint64_t offset, uint64_t length);

}  // namespace orvem
