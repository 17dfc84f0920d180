// The resident memory of a process, from /proc/PID/statm (its second field counts pages).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace orvem::lsp {

// Bytes resident, or none when the process is gone or the file cannot be read.
std::optional<uint64_t> resident_bytes(pid_t pid);

}  // namespace orvem::lsp
