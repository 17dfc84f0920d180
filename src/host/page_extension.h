// Finding the program's web process extension (see page_protocol.h) before the web context is told
// where it is. Only a folder named for the program's protocol is considered, and the file in it must
// carry the same protocol inside; otherwise the extension is never handed to WebKit and the pages get
// their batches by evaluated scripts. The file is read, never loaded, to find out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "host/page_protocol.h"

namespace orvem::host {

inline constexpr uint32_t kPageProtocol = ORVEM_PAGE_PROTOCOL;

// "web-process-N" for protocol N.
std::string page_extension_folder_name(uint32_t protocol);

// N for a folder name "web-process-N" (N a decimal number without leading zeros).
bool page_extension_folder_protocol(std::string_view name, uint32_t& protocol);

// The protocol an extension file (its bytes) carries in its ELF section, or why none can be read.
Result<uint32_t> page_extension_protocol(std::string_view file);

// The folders that may hold web-process-N/, in the order they are looked at, for a program in
// `program_dir`: the build tree's and the installed layout's lib/orvem/ beside the program's folder,
// then the program's own folder.
std::vector<std::string> page_extension_bases(const std::string& program_dir);

struct PageExtensionChoice {
  std::string folder;   // the folder for WebKit; empty: deliver by evaluated scripts
  std::string why_not;  // when there is no folder: why, for the log
  bool refused = false; // an extension was there but not one of the program's protocol
};

PageExtensionChoice choose_page_extension(const std::string& program_dir, uint32_t protocol = kPageProtocol);

}  // namespace orvem::host
