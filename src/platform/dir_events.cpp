/*
 * Turns inotify records into DirEvent values, and keeps an eventfd beside the inotify descriptor
 * so that another thread can end a wait. open() makes both descriptors non-blocking and
 * close-on-exec, and add() and remove() manage the watches. wait() polls both descriptors; when
 * inotify is readable, drain() reads records into a 64 KiB buffer, allocated on first use, until
 * the queue is empty. Nothing ever reads the eventfd back, so after one stop() it stays readable
 * and every later wait() also returns Stopped.
 */
#include "platform/dir_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/os_error.h"

namespace orvem::platform {

namespace {
// Only change events are asked for. IN_ONLYDIR makes add() fail on anything but a directory,
// IN_DONT_FOLLOW keeps a symlink at the path from being followed, and IN_EXCL_UNLINK drops events
// for entries already unlinked from the directory.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                           IN_EXCL_UNLINK;
}

Result<DirEventSource> DirEventSource::open() {
  // The descriptor must be non-blocking: drain() reads until read() fails with EAGAIN, and a
  // blocking descriptor would hang there once the queue is empty.
  UniqueFd in(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!in) return err(last_os_error());
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return err(last_os_error());
  return DirEventSource(std::move(in), std::move(wake));
}

Result<int> DirEventSource::add(const std::string& dir) {
  const int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), kMask);
  if (wd < 0) return err(last_os_error());
  return wd;
}

void DirEventSource::remove(int watch) { ::inotify_rm_watch(inotify_.get(), watch); }

void DirEventSource::stop() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void DirEventSource::drain(std::vector<DirEvent>& out) {
  // On the heap: the watching thread's stack is small.
  if (!buf_) buf_ = std::make_unique<char[]>(kBufBytes);
  char* const buf = buf_.get();
  for (;;) {
    // read() returns only whole records, so each pass holds complete records; the loop ends on
    // EAGAIN (queue empty), on any other error, or on 0.
    const ssize_t n = ::read(inotify_.get(), buf, kBufBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
      // Each record is a fixed header followed by ev->len name bytes, which include NUL padding,
      // so the next record starts past both.
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      DirEvent e;
      e.watch = ev->wd;
      // An overflow record belongs to no directory, so it goes out with watch -1 and no name, and
      // the caller must treat every watched directory as changed.
      if (ev->mask & IN_Q_OVERFLOW) {
        e.overflow = true;
        e.watch = -1;
        out.push_back(std::move(e));
        continue;
      }
      // strnlen cuts off the NUL padding inside ev->len. A record about the directory itself has
      // len 0 and leaves the name empty.
      if (ev->len > 0) e.name.assign(ev->name, ::strnlen(ev->name, ev->len));
      // A directory that moved no longer has the path it was watched under: it counts as gone.
      if (ev->mask & IN_MOVE_SELF) {
        ::inotify_rm_watch(inotify_.get(), ev->wd);
        e.gone = true;
      }
      // IN_IGNORED arrives once the kernel has dropped a watch, whether by removal, deletion or
      // unmount, so its id can no longer be used.
      if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) e.gone = true;
      out.push_back(std::move(e));
    }
  }
}

DirEventSource::Wait DirEventSource::wait(std::optional<std::chrono::milliseconds> timeout,
                                          std::vector<DirEvent>& out) {
  struct pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  // A negative timeout is clamped to 0, so poll checks once and returns at once; no timeout gives
  // -1, poll's wait without limit. For example, 250 ms becomes 250 and -5 ms becomes 0.
  const int ms = timeout ? static_cast<int>(std::max<int64_t>(0, timeout->count())) : -1;
  int rc;
  do {
    rc = ::poll(fds, 2, ms);
  } while (rc < 0 && errno == EINTR);
  // Stop is checked before anything else, so a pending stop wins even when inotify events are
  // ready at the same time.
  if (fds[1].revents) return Wait::Stopped;
  if (rc <= 0) return Wait::Timeout;
  const size_t before = out.size();
  drain(out);
  // A readable descriptor that yielded no records still counts as Timeout, so Events always means
  // that out grew.
  return out.size() > before ? Wait::Events : Wait::Timeout;
}

}  // namespace orvem::platform
