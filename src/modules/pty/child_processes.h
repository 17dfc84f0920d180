// Whether a process has child processes, read from /proc. The page asks this on every terminal
// close, on the main thread, so the answer never waits for a program to start and end.
#pragma once

#include <sys/types.h>

#include <string>

namespace orvem::pty {

// True when `pid` has at least one child process (running, stopped or not yet reaped). Reads the
// "children" lists of the process's threads; on a kernel without them, the parent field of every
// process's "stat". A process that is gone has no children. `proc_root` is "/proc" except in tests.
bool has_child_process(pid_t pid, const std::string& proc_root = "/proc");

}  // namespace orvem::pty
