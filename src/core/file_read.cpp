/*
 * Opens and reads regular files under a size limit, reporting failures as a ReadFailure kind
 * together with errno. open_regular_file checks the file type both before and after opening, and
 * both readers work from a descriptor.
 */
#include "core/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os_error.h"

namespace orvem {

// Only Os and NotFound carry an errno; the other kinds have fixed texts.
std::string ReadFailure::text() const {
  switch (kind) {
    case Kind::Os:
    case Kind::NotFound:
      return os_error_text(os_errno);
    case Kind::IsDirectory:
      return "is a directory";
    case Kind::NotRegular:
      return "not a regular file";
    case Kind::TooLarge:
      return "file too large";
  }
  return "unreadable";
}

namespace {
// ENOENT is reported as its own kind, so callers can tell a missing file from other failures.
Unexpected<ReadFailure> os_failure(int e) {
  return unexpected(ReadFailure{e == ENOENT ? ReadFailure::Kind::NotFound : ReadFailure::Kind::Os, e});
}
Unexpected<ReadFailure> kind_failure(const struct stat& st) {
  return unexpected(
      ReadFailure{S_ISDIR(st.st_mode) ? ReadFailure::Kind::IsDirectory : ReadFailure::Kind::NotRegular, 0});
}
}  // namespace

Expected<OpenFile, ReadFailure> open_regular_file(const std::string& path, ReadOptions opts) {
  OpenFile f;
  const int st_rc = opts.follow_last_link ? ::stat(path.c_str(), &f.st) : ::lstat(path.c_str(), &f.st);
  if (st_rc != 0) return os_failure(errno);
  // Without follow_last_link, a final link is refused as ELOOP, and O_NOFOLLOW repeats that check
  // at open.
  if (!opts.follow_last_link && S_ISLNK(f.st.st_mode)) return os_failure(ELOOP);
  if (!S_ISREG(f.st.st_mode)) return kind_failure(f.st);
  // O_NONBLOCK keeps open from waiting if the path has turned into a FIFO since the stat; the
  // fstat below then rejects it.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!opts.follow_last_link) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_failure(errno);
  f.fd.reset(fd);
  // The type and size are rechecked on the opened descriptor, since the path may name a different
  // file than the one given to stat.
  if (::fstat(fd, &f.st) != 0) return os_failure(errno);
  if (!S_ISREG(f.st.st_mode)) return kind_failure(f.st);
  if (static_cast<uint64_t>(f.st.st_size) > opts.max_bytes) {
    return unexpected(ReadFailure{ReadFailure::Kind::TooLarge, 0});
  }
  return f;
}

Expected<std::string, ReadFailure> read_file_range(int fd, uint64_t offset, uint64_t length) {
  std::string out;
  // The buffer starts at min(length, 1 MiB) and doubles up to length, e.g. 1, 2, then 3 MiB for 3
  // MiB. It stops early at end of file, leaving a shorter result.
  out.resize(static_cast<size_t>(std::min<uint64_t>(length, 1u << 20)));
  size_t got = 0;
  while (got < length) {
    if (got == out.size()) out.resize(static_cast<size_t>(std::min<uint64_t>(length, out.size() * 2)));
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

Expected<std::string, ReadFailure> read_regular_file(const std::string& path, ReadOptions opts) {
  auto f = open_regular_file(path, opts);
  if (!f) return unexpected(f.error());
  std::string out;
  out.reserve(static_cast<size_t>(f->st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f->fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    // Reading stops at max_bytes even if the file has grown since the size check.
    const size_t room = static_cast<size_t>(std::min<uint64_t>(opts.max_bytes - out.size(), static_cast<uint64_t>(n)));
    out.append(buf, room);
    if (out.size() >= opts.max_bytes) break;
  }
  return out;
}

}  // namespace orvem
