/*
 * Implements the single-entry file operations behind the file commands, each returning a Result or
 * Status whose error text is what the page shows. Reading stats the path, reports files over
 * kMaxReadBytes as too large without opening them, then reads and classifies the bytes. Writing
 * goes through the atomic writer, whose prefixed messages write_error_text rewrites. Rename,
 * create and trash check the entry before acting and log failures under kFileTarget or
 * kMutateTarget.
 */
#include "modules/fs/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/atomic_file.h"
#include "core/file_read.h"
#include "core/json_messages.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/trash.h"

namespace orvem::fs {

namespace {
// The reader's directory failure is reported with the system's EISDIR text; every other failure
// keeps its own text.
std::string read_failure_text(const ReadFailure& f) {
  // The page knows a folder by the system's own words for it.
  if (f.kind == ReadFailure::Kind::IsDirectory) return os_error_text(EISDIR);
  return f.text();
}
}  // namespace

Json FileContent::to_json() const {
  Json j = Json::object();
  switch (kind) {
    case Kind::Text:
      j["kind"] = "text";
      j["content"] = content;
      j["size"] = size;
      break;
    case Kind::Binary:
      j["kind"] = "binary";
      j["size"] = size;
      break;
    case Kind::TooLarge:
      j["kind"] = "toolarge";
      j["size"] = size;
      j["limit"] = kMaxReadBytes;
      break;
  }
  return j;
}

FileContent classify_content(std::string bytes, uint64_t size) {
  FileContent c;
  c.size = size;
  // Only the first kBinarySniffBytes are searched for a NUL byte, but UTF-8 validity is checked
  // over the whole buffer, so an invalid byte anywhere makes the file binary.
  const size_t sniff = std::min(bytes.size(), kBinarySniffBytes);
  if (std::memchr(bytes.data(), 0, sniff) != nullptr || !text::is_valid_utf8(bytes)) {
    c.kind = FileContent::Kind::Binary;
    return c;
  }
  c.kind = FileContent::Kind::Text;
  c.content = std::move(bytes);
  return c;
}

Result<FileContent> read_file_content(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::string e = last_os_error();
    log::debug(kFileTarget, "fs_read_file stat(" + path + ") failed: " + e);
    return err(std::move(e));
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  // Files over the limit are reported from metadata alone: a size of 10485760 is still read,
  // 10485761 is not.
  if (size > kMaxReadBytes) {
    FileContent c;
    c.kind = FileContent::Kind::TooLarge;
    c.size = size;
    return c;
  }
  auto bytes = read_regular_file(path, ReadOptions{.max_bytes = kMaxReadBytes});
  if (!bytes) {
    std::string e = read_failure_text(bytes.error());
    log::debug(kFileTarget, "fs_read_file read(" + path + ") failed: " + e);
    return err(std::move(e));
  }
  return classify_content(std::move(*bytes), size);
}

// Rewrites the atomic writer's prefixed messages. Example: "create /d/.f.tmp: Permission denied"
// becomes "Permission denied at path " plus the quoted temporary path; rfind splits at the last ":
// ", so a path containing ": " stays whole.
std::string write_error_text(const std::string& writer_error, const std::string& path) {
  auto after = [&](std::string_view prefix) -> std::optional<std::string> {
    if (!writer_error.starts_with(prefix)) return std::nullopt;
    return writer_error.substr(prefix.size());
  };
  // "create <temporary>: <os error>"
  if (auto rest = after("create ")) {
    const auto sep = rest->rfind(": ");
    if (sep != std::string::npos) return rest->substr(sep + 2) + " at path " + jsonmsg::debug_quoted(rest->substr(0, sep));
  }
  // A link that leads nowhere is not written through: "resolve link <path>: <os error>".
  if (auto rest = after("resolve link ")) {
    const auto sep = rest->rfind(": ");
    if (sep != std::string::npos) return rest->substr(sep + 2) + " at path " + jsonmsg::debug_quoted(rest->substr(0, sep));
  }
  // Names the directory of the resolved target, falling back to the given path when
  // canonicalisation fails and to "." when the parent is empty.
  if (writer_error == "too many temporary files exist") {
    std::string real = path;
    if (auto c = paths::canonicalize(path)) real = *c;
    const std::string dir = paths::parent(real);
    return writer_error + " at path " + jsonmsg::debug_quoted(dir.empty() ? "." : dir);
  }
  // The steps after creation: the OS error alone.
  for (std::string_view step : {"write: ", "sync: ", "chmod: ", "close: "}) {
    if (auto rest = after(step)) return *rest;
  }
  // Without a ": " separator the message falls through and is returned whole, like any message not
  // recognised above.
  if (auto rest = after("rename into ")) {
    const auto sep = rest->rfind(": ");
    if (sep != std::string::npos) return rest->substr(sep + 2);
  }
  return writer_error;
}

Status write_file_replacing(const std::string& path, std::string_view content) {
  Status s = ok_status();
  // An empty path or one made only of slashes, such as "/" or "//", has no parent directory to
  // hold a temporary file and is refused before writing.
  if (path.find_first_not_of('/') == std::string::npos) {
    s = err("path has no parent");
  } else if (auto w = write_file_atomic(path, content, AtomicWriteOptions{.through_last_link = true}); !w) {
    s = err(write_error_text(w.error(), path));
  }
  if (!s) log::warn(kFileTarget, "fs_write_file(" + path + ") failed: " + s.error());
  return s;
}

Json FsStat::to_json() const {
  Json j = Json::object();
  j["size"] = size;
  j["mtime"] = mtime_ms;
  j["kind"] = is_dir ? "dir" : "file";
  return j;
}

Result<FsStat> stat_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(last_os_error());
  FsStat s;
  s.size = static_cast<uint64_t>(st.st_size);
  // Times before 1970 leave mtime_ms at 0; tv_sec 1 with tv_nsec 500000000 gives 1500.
  if (st.st_mtim.tv_sec >= 0) {
    s.mtime_ms = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
  }
  // stat follows links, so a link to a directory reports kind "dir".
  s.is_dir = S_ISDIR(st.st_mode);
  return s;
}

Status rename_entry(const std::string& from, const std::string& to) {
  struct stat st {};
  // lstat examines the entries themselves rather than their targets.
  if (::lstat(from.c_str(), &st) != 0) return err("not found: " + from);
  if (::lstat(to.c_str(), &st) == 0) return err("already exists: " + to);
  // RENAME_NOREPLACE lets the kernel refuse a destination that appeared between the check above
  // and the rename.
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) {
    // A file system without the no-replace flag: the check above is all the protection there is.
    rc = ::rename(from.c_str(), to.c_str());
  }
  if (rc != 0) {
    if (errno == EEXIST) return err("already exists: " + to);
    std::string e = last_os_error();
    log::debug(kMutateTarget, "fs_rename(" + from + " -> " + to + ") failed: " + e);
    return err(std::move(e));
  }
  return ok_status();
}

namespace {
// ENOENT means a parent is missing, so the parent is made recursively and mkdir retried; an
// existing directory counts as success at every level, including one made concurrently. Recursion
// stops at an empty parent or one equal to the path.
Status make_dirs(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return ok_status();
  const int e = errno;
  if (e == EEXIST && paths::is_dir(path)) return ok_status();
  if (e != ENOENT) return err(os_error_text(e));
  const std::string up = paths::parent(path);
  if (up.empty() || up == path) return err(os_error_text(e));
  if (auto s = make_dirs(up); !s) return s;
  if (::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && paths::is_dir(path))) return ok_status();
  return err(last_os_error());
}
}  // namespace

Status create_dir(const std::string& path) {
  // Unlike make_dirs, the requested directory itself must not exist yet, even as a directory.
  if (paths::exists(path)) return err("already exists: " + path);
  auto s = make_dirs(path);
  if (!s) log::debug(kMutateTarget, "fs_create_dir(" + path + ") failed: " + s.error());
  return s;
}

Status create_file(const std::string& path) {
  if (paths::exists(path)) return err("already exists: " + path);
  // Exclusive creation never follows a link that points nowhere.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return err("already exists: " + path);
    std::string e = last_os_error();
    log::debug(kMutateTarget, "fs_create_file(" + path + ") failed: " + e);
    return err(std::move(e));
  }
  ::close(fd);
  return ok_status();
}

Status trash_entry(const std::string& path) {
  struct stat st {};
  // A missing entry is reported with the OS error without calling the trash at all.
  if (::lstat(path.c_str(), &st) != 0) {
    std::string e = last_os_error();
    log::debug(kMutateTarget, "fs_delete stat(" + path + ") failed: " + e);
    return err(std::move(e));
  }
  auto moved = platform::move_to_trash(path);
  if (!moved) {
    std::string e = "Error during a `trash` operation: " + moved.error();
    log::warn(kMutateTarget, "fs_delete(" + path + ") failed: " + e);
    return err(std::move(e));
  }
  return ok_status();
}

Result<std::string> canonical_text(const std::string& path) {
  auto c = paths::canonicalize(path);
  if (!c) return c;
  // Errors from canonicalize pass through unchanged; a non-UTF-8 result is refused with its lossy
  // text in the message.
  if (!text::is_valid_utf8(*c)) return err("path is not valid UTF-8: " + text::utf8_lossy(*c));
  return c;
}

}  // namespace orvem::fs
