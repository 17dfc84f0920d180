/*
 * Reads the second field of /proc/PID/statm, the resident page count, and multiplies it by the
 * page size.
 */
#include "modules/lsp/resident_memory.h"

#include <unistd.h>

#include <charconv>
#include <string>

#include "core/file_read.h"

namespace orvem::lsp {

std::optional<uint64_t> resident_bytes(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto text = read_regular_file("/proc/" + std::to_string(pid) + "/statm", ReadOptions{.max_bytes = 4096});
  if (!text) return std::nullopt;
  // "size resident shared text lib data dt", in pages.
  const std::string& s = *text;
  const size_t sp = s.find(' ');
  if (sp == std::string::npos) return std::nullopt;
  uint64_t pages = 0;
  auto [p, ec] = std::from_chars(s.data() + sp + 1, s.data() + s.size(), pages);
  // The check on p rejects a file with nothing numeric after the first space. Example: "1000 250
  // ..." with 4096-byte pages gives 1,024,000 bytes.
  if (ec != std::errc() || p == s.data() + sp + 1) return std::nullopt;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  return pages * static_cast<uint64_t>(page);
}

}  // namespace orvem::lsp
