/*
 * Wraps the POSIX pseudo-terminal calls. open_pty() returns a pair whose master is non-blocking
 * and whose slave is already open and sized. spawn_in_pty() gives the slave's path to proc::spawn
 * as the controlling terminal, then drops the pair's slave handle. The remaining functions read or
 * change terminal state through a descriptor with ioctl and termios calls, and report the OS error
 * text when these fail.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"

namespace orvem::platform {

namespace {
winsize to_winsize(PtySize s) {
  winsize ws{};
  ws.ws_row = s.rows;
  ws.ws_col = s.cols;
  ws.ws_xpixel = s.pixel_width;
  ws.ws_ypixel = s.pixel_height;
  return ws;
}
}  // namespace

Result<PtyPair> open_pty(PtySize size) {
  PtyPair pair;
  // O_NOCTTY keeps the master from becoming this process's controlling terminal.
  pair.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.master) return err(last_os_error());
  // grantpt and then unlockpt must both succeed before the slave can be opened.
  if (::grantpt(pair.master.get()) != 0 || ::unlockpt(pair.master.get()) != 0) return err(last_os_error());
  char name[128];
  // ptsname_r returns its error number instead of setting errno, hence os_error_text(rc).
  if (int rc = ::ptsname_r(pair.master.get(), name, sizeof name); rc != 0) return err(os_error_text(rc));
  pair.slave_path = name;
  pair.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.slave) return err(last_os_error());
  const winsize ws = to_winsize(size);
  if (::ioctl(pair.master.get(), TIOCSWINSZ, &ws) != 0) return err(last_os_error());
  const int fl = ::fcntl(pair.master.get(), F_GETFL);
  // The current flags are read first so that adding O_NONBLOCK keeps O_RDWR and the others.
  if (fl < 0 || ::fcntl(pair.master.get(), F_SETFL, fl | O_NONBLOCK) != 0) return err(last_os_error());
  return pair;
}

Status set_window_size(int master_fd, PtySize size) {
  const winsize ws = to_winsize(size);
  if (::ioctl(master_fd, TIOCSWINSZ, &ws) != 0) return err("TIOCSWINSZ failed: " + last_os_error());
  return ok_status();
}

Result<PtySize> window_size(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return err(last_os_error());
  return PtySize{ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel};
}

Result<pid_t> foreground_process_group(int master_fd) {
  const pid_t pgrp = ::tcgetpgrp(master_fd);
  if (pgrp < 0) return err(last_os_error());
  return pgrp;
}

std::optional<char> interrupt_char(int master_fd) {
  termios t{};
  // With ISIG off, VINTR is delivered as an ordinary byte, so there is no interrupt character to
  // report.
  if (::tcgetattr(master_fd, &t) != 0 || !(t.c_lflag & ISIG)) return std::nullopt;
  const cc_t c = t.c_cc[VINTR];
  if (c == _POSIX_VDISABLE) return std::nullopt;
  return static_cast<char>(c);
}

Result<std::unique_ptr<proc::Child>> spawn_in_pty(PtyPair& pair, proc::SpawnOptions opts) {
  opts.controlling_tty = pair.slave_path;
  opts.new_session = true;
  auto child = proc::spawn(std::move(opts));
  // The slave handle is released whether or not the spawn succeeded.
  pair.slave.reset();
  return child;
}

}  // namespace orvem::platform
