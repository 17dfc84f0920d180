// Pseudo-terminals: a master/slave pair opened with posix_openpt (close-on-exec from the start, so a
// child spawned by another thread at the same moment never inherits the master, which openpty and
// forkpty cannot promise), a program started in it as session leader with the slave as its
// controlling terminal, window size and the foreground process group.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/process.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace orvem::platform {

struct PtySize {
  uint16_t rows = 24;
  uint16_t cols = 80;
  uint16_t pixel_width = 0;
  uint16_t pixel_height = 0;
  bool operator==(const PtySize&) const = default;
};

struct PtyPair {
  // Close-on-exec and non-blocking: one thread polls it for reading and writing.
  UniqueFd master;
  // Held open until the child has its own copy, so that the terminal never hangs up in between.
  UniqueFd slave;
  std::string slave_path;
};

// Opens a pair with the given window size.
Result<PtyPair> open_pty(PtySize size);

// TIOCSWINSZ on the master; the error reads "TIOCSWINSZ failed: <os error>".
Status set_window_size(int master_fd, PtySize size);
Result<PtySize> window_size(int fd);

// The terminal's foreground process group (tcgetpgrp on the master); the error is the OS error.
Result<pid_t> foreground_process_group(int master_fd);

// The character that interrupts the foreground program (VINTR, usually Ctrl+C) while the terminal
// turns it into a signal (ISIG); none in raw mode, where the program reads it as a key.
std::optional<char> interrupt_char(int master_fd);

// Starts `opts` in the pair's slave end: a new session whose controlling terminal is the slave, the
// slave as standard input, output and error, signals at their defaults and none blocked, every other
// descriptor closed. The pair's own slave handle is released afterwards.
Result<std::unique_ptr<proc::Child>> spawn_in_pty(PtyPair& pair, proc::SpawnOptions opts);

}  // namespace orvem::platform
