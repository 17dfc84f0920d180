// A release archive: one gzip-compressed tar (POSIX ustar or GNU) that carries the program and its speech
// recogniser module as they lie under an install prefix, so that an update replaces the two as a pair:
//
//   bin/orvem
//   lib/orvem/orvem-recogniser.so.<interface version>
//
// Folders may be listed; anything else (another file, a link, a device, a second module) makes the
// archive invalid. Reading is pure: bytes in, files' bytes out, with a cap on what is unpacked.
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
};

// Errors start with "the update archive is not valid: ".
Result<ReleaseArchive> read_release_archive(std::string_view gzip_bytes, uint64_t max_unpacked_bytes);

// N for a module file name "orvem-recogniser.so.N" (N a decimal number without leading zeros).
bool recogniser_file_abi(std::string_view name, uint32_t& abi);

}  // namespace orvem::update
