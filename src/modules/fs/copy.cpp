#include "modules/fs/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "core/file_read.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/unique_fd.h"
#include "modules/fs/file_ops.h"

namespace orvem::fs {

namespace {

constexpr const char* kNotAFile = "the source path is neither a regular file nor a symlink to a regular file";

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Content through the kernel where it can (a clone, then an in-kernel copy), else by reading.
Status copy_content(int in, int out, uint64_t size) {
  if (::ioctl(out, FICLONE, in) == 0) return ok_status();
  uint64_t done = 0;
  bool kernel_copy = true;
  while (kernel_copy && done < size) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) {
        kernel_copy = false;
        break;
      }
      return err(last_os_error());
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  if (kernel_copy) {
    if (done < size) return ok_status();  // the file shrank while it was copied
    // The file may have grown: whatever follows is read below.
  }
  if (::lseek(in, static_cast<off_t>(done), SEEK_SET) < 0 || ::lseek(out, static_cast<off_t>(done), SEEK_SET) < 0) {
    return err(last_os_error());
  }
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(last_os_error());
    }
    if (n == 0) return ok_status();
    if (!write_all(out, buf, static_cast<size_t>(n))) return err(last_os_error());
  }
}

Status copy_file(const std::string& source, const std::string& target, bool follow) {
  auto in = open_regular_file(source, ReadOptions{.follow_last_link = follow});
  if (!in) {
    const auto& f = in.error();
    if (f.kind == ReadFailure::Kind::NotRegular || f.kind == ReadFailure::Kind::IsDirectory) return err(kNotAFile);
    return err(f.text());
  }
  // Exclusive creation: never over an existing file, never through a link.
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!out) return err(last_os_error());
  if (auto s = copy_content(in->fd.get(), out.get(), static_cast<uint64_t>(in->st.st_size)); !s) return s;
  if (::fchmod(out.get(), in->st.st_mode & 07777) != 0) return err(last_os_error());
  return ok_status();
}

Status copy_link(const std::string& source, const std::string& target) {
  std::string buf(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(source.c_str(), buf.data(), buf.size());
    if (n < 0) return err(last_os_error());
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  if (::symlink(buf.c_str(), target.c_str()) != 0) return err(last_os_error());
  return ok_status();
}

using DirId = std::pair<dev_t, ino_t>;

// `open_dirs` holds the folders being copied on the way down: meeting one again (a bind mount of an
// ancestor) would never end.
Status copy_tree(const std::string& source, const std::string& target, bool top, std::set<DirId>& open_dirs) {
  struct stat st {};
  // The source the user chose is followed if it is a link; inside a folder, links stay links.
  if ((top ? ::stat(source.c_str(), &st) : ::lstat(source.c_str(), &st)) != 0) return err(last_os_error());
  if (S_ISLNK(st.st_mode)) return copy_link(source, target);
  if (!S_ISDIR(st.st_mode)) return copy_file(source, target, top);

  const DirId id{st.st_dev, st.st_ino};
  if (open_dirs.count(id)) return err("the folder " + source + " contains itself");
  if (::mkdir(target.c_str(), 0777) != 0) return err(last_os_error());
  DIR* d = ::opendir(source.c_str());
  if (!d) return err(last_os_error());
  open_dirs.insert(id);
  Status result = ok_status();
  for (;;) {
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) result = err(last_os_error());
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    result = copy_tree(join(source, name), join(target, name), false, open_dirs);
    if (!result) break;
  }
  ::closedir(d);
  open_dirs.erase(id);
  return result;
}

}  // namespace

Status copy_recursively(const std::string& source, const std::string& target) {
  // A folder copied into itself or its own descendant would copy what it has just made, forever.
  if (paths::is_dir(source)) {
    auto from = paths::canonicalize(source);
    auto into = paths::canonicalize(paths::parent(target).empty() ? "." : paths::parent(target));
    if (from && into && paths::starts_with_components(*into, *from)) {
      return err("cannot copy a folder into itself: " + source);
    }
  }
  std::set<DirId> open_dirs;
  return copy_tree(source, target, true, open_dirs);
}

Status copy_into(const std::vector<std::string>& sources, const std::string& dest_dir) {
  for (const auto& source : sources) {
    auto name = paths::file_name(source);
    if (!name) return err("invalid source: " + source);
    const std::string target = join(dest_dir, *name);
    // A link there, even one that points nowhere, is something existing.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return err("already exists: " + target);
    auto s = copy_recursively(source, target);
    if (!s) {
      log::warn(kMutateTarget, "fs_copy(" + source + " -> " + target + ") failed: " + s.error());
      return s;
    }
  }
  return ok_status();
}

}  // namespace orvem::fs
