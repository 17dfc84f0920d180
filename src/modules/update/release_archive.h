// A release archive: one gzip-compressed tar (POSIX ustar or GNU) that carries the program, its speech
// recogniser module and its web process extension as they lie under an install prefix, so that an
// update replaces the three together:
//
//   bin/orvem
//   lib/orvem/orvem-recogniser.so.<interface version>
//   lib/orvem/web-process-<protocol>/orvem-page.so
//
// Folders may be listed; anything else (another file, a link, a device, a second module or extension)
// makes the archive invalid. Reading is pure: bytes in, files' bytes out, with a cap on what is
// unpacked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvem::update {

struct ReleaseArchive {
  std::string program;      // the bytes of bin/orvem
  std::string module_name;  // "orvem-recogniser.so.N"
  uint32_t module_abi = 0;  // N
  std::string module;       // the module's bytes
  uint32_t page_protocol = 0;  // the extension's protocol, from its folder's name
  std::string extension;       // the extension's bytes
};

// Errors start with "the update archive is not valid: ".
Result<ReleaseArchive> read_release_archive(std::string_view gzip_bytes, uint64_t max_unpacked_bytes);

// N for a module file name "orvem-recogniser.so.N" (N a decimal number without leading zeros).
bool recogniser_file_abi(std::string_view name, uint32_t& abi);

}  // namespace orvem::update
