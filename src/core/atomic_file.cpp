/*
 * Replaces files atomically through an exclusively created temporary file in the target's folder,
 * which is written, synced, given its final mode and then renamed over the target.
 * prepare_file_atomic and PreparedFile::commit split this into two steps, and write_file_atomic
 * runs both. Temporary names are ".tmp" plus six random alphanumerics; remove_stale_temporaries
 * recognises that same form. A PreparedFile owns its temporary: the destructor and move assignment
 * unlink one that was never committed, and commit clears it. move_aside renames a file to a free
 * name without ever replacing another file.
 */
#include "core/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/os_error.h"

namespace orvem {

// Uses rejection sampling: 248 is 4 × 62, so bytes 0 to 247 map evenly onto the alphabet. For
// example, byte 70 gives 70 % 62 = 8, which is 'I', and byte 250 is skipped. A short getrandom
// read discards the whole buffer and retries.
std::string random_alnum(size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    unsigned char buf[32];
    if (getrandom(buf, sizeof buf, 0) != static_cast<ssize_t>(sizeof buf)) continue;
    for (unsigned char b : buf) {
      if (b >= 248) continue;  // keep the distribution uniform over 62 symbols
      out.push_back(kAlphabet[b % 62]);
      if (out.size() == n) break;
    }
  }
  return out;
}

namespace {
constexpr std::string_view kTempPrefix = ".tmp";
constexpr size_t kTempRandomChars = 6;

// Requires exactly 10 characters: ".tmp" followed by six of [A-Za-z0-9]. ".tmpAb3xZ9" matches,
// while ".tmpAb3xZ" (nine characters) and ".tmpAb3x-9" do not.
bool is_temp_name(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempRandomChars || !name.starts_with(kTempPrefix)) return false;
  for (char c : name.substr(kTempPrefix.size())) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Maps "a.txt" to ".", "/a" to "/" and "x/y/z" to "x/y".
std::string dir_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Loops over short writes and retries EINTR. Any other failure returns false with errno still set,
// for the caller's error text.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}
}  // namespace

Result<PreparedFile> prepare_file_atomic(const std::string& given, std::string_view content,
                                         AtomicWriteOptions opts) {
  std::string path = given;
  if (opts.through_last_link) {
    struct stat lst{};
    // Only a path whose last component is itself a link is resolved. realpath fails on a dangling
    // link, which refuses the write instead of creating the link's target.
    if (::lstat(given.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      char* real = ::realpath(given.c_str(), nullptr);
      if (!real) return err("resolve link " + given + ": " + last_os_error());
      path = real;
      ::free(real);
    }
  }
  const std::string dir = dir_of(path);
  struct stat st{};
  const bool existed = ::stat(path.c_str(), &st) == 0;
  // Takes all permission bits of an existing target, including setuid, setgid and sticky. The
  // temporary is created with 0600 and gets this mode only after its content is synced.
  const mode_t mode = existed ? (st.st_mode & 07777) : opts.new_file_mode;

  std::string tmp;
  int fd = -1;
  // Tries up to 64 names and retries only on EEXIST. O_EXCL and O_NOFOLLOW keep any existing file
  // or link at the chosen name from being opened.
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    tmp = dir + "/" + std::string(kTempPrefix) + random_alnum(kTempRandomChars);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return err("create " + tmp + ": " + last_os_error());
  }
  if (fd < 0) return err("too many temporary files exist");

  // The OS error text is captured first, because close and unlink could overwrite errno.
  auto fail = [&](const char* what) {
    const std::string e = last_os_error();
    ::close(fd);
    ::unlink(tmp.c_str());
    return err(std::string(what) + ": " + e);
  };
  if (!write_all(fd, content)) return fail("write");
  // The content is synced before the rename, so the target name never points at data that has not
  // reached the device.
  if (::fsync(fd) != 0) return fail("sync");
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  // A failing close has already released the descriptor, so only the unlink is left to do.
  if (::close(fd) != 0) {
    const std::string e = last_os_error();
    ::unlink(tmp.c_str());
    return err("close: " + e);
  }
  return PreparedFile(std::move(path), std::move(tmp), opts.sync_dir);
}

// std::exchange leaves the source's temp_ empty, so only one object ever unlinks the temporary.
PreparedFile::PreparedFile(PreparedFile&& o) noexcept
    : target_(std::move(o.target_)), temp_(std::exchange(o.temp_, {})), sync_dir_(o.sync_dir_) {}

PreparedFile& PreparedFile::operator=(PreparedFile&& o) noexcept {
  if (this != &o) {
    // An uncommitted temporary held by this object is removed before another one is taken over.
    if (!temp_.empty()) ::unlink(temp_.c_str());
    target_ = std::move(o.target_);
    temp_ = std::exchange(o.temp_, {});
    sync_dir_ = o.sync_dir_;
  }
  return *this;
}

PreparedFile::~PreparedFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status PreparedFile::commit() {
  if (temp_.empty()) return err("rename into " + target_ + ": nothing prepared");
  // A failed rename removes the temporary and clears temp_, so a second commit answers "nothing
  // prepared". A failure to open or sync the folder afterwards is ignored, and the commit still
  // succeeds.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const std::string e = last_os_error();
    ::unlink(temp_.c_str());
    temp_.clear();
    return err("rename into " + target_ + ": " + e);
  }
  temp_.clear();
  if (sync_dir_) {
    const std::string dir = dir_of(target_);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return ok_status();
}

Status write_file_atomic(const std::string& given, std::string_view content, AtomicWriteOptions opts) {
  auto prepared = prepare_file_atomic(given, content, opts);
  if (!prepared) return std::move(prepared).take_error();
  return prepared->commit();
}

// A folder that cannot be opened counts as zero removed. Entries are examined without following
// links, and only regular files owned by the effective user are considered. With a min_age of one
// hour, a temporary modified ten minutes ago is kept.
size_t remove_stale_temporaries(const std::string& dir, std::chrono::seconds min_age) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  const int dfd = ::dirfd(d);
  const auto now = std::chrono::system_clock::now();
  size_t removed = 0;
  while (const dirent* e = ::readdir(d)) {
    if (!is_temp_name(e->d_name)) continue;
    struct stat st{};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A younger one may be a save in progress in another instance of the program.
    if (now - modified < min_age) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

// With path "a.conf" and suffix ".old", tries "a.conf.old", then "a.conf.old.1", and so on up to
// ".999". RENAME_NOREPLACE fails with EEXIST on a taken name. EINVAL or ENOSYS switches to a hard
// link followed by removing the old name.
Result<std::string> move_aside(const std::string& path, std::string_view suffix) {
  for (int n = 0; n < 1000; ++n) {
    const std::string aside = path + std::string(suffix) + (n == 0 ? "" : "." + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return err("rename " + path + ": " + last_os_error());
    // A file system without the no-replace rename: a hard link fails the same way on a taken name.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      ::unlink(path.c_str());
      return aside;
    }
    if (errno != EEXIST) return err("rename " + path + ": " + last_os_error());
  }
  return err("rename " + path + ": too many files kept aside");
}

}  // namespace orvem
