// Installing a downloaded update: the release archive is checked against its minisign signature and
// the build's public key first, and only then are the program, its speech recogniser module and its
// web process extension put in place, together. All three are written out in full beside their
// targets before any is renamed in; the module goes in first, under the name of its interface
// version, then the extension, in the folder named for its protocol, then the program. At every step
// the program on disk has a module and an extension it can load: the old program keeps its own (one of
// the same version is one it can load by contract), and a failure before the program's rename takes
// away again what only the new program could use. Links to any of the files keep pointing at the
// replaced file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "modules/update/minisign.h"

namespace orvem::update {

// The build's key setting: base64 of a minisign public key file. Errors start with
// "malformed public key: ".
Result<PublicKey> configured_public_key(std::string_view base64_key_file);

// Whether the key is the placeholder a build without update settings carries (no key bytes at all):
// nobody can sign for it, so such a build has updates off.
bool is_placeholder_key(const PublicKey& key);

// Where an update goes.
struct InstallTarget {
  std::string program;     // the program file; a link to it is followed
  // The folder the program loads its recogniser module from, and its web process extension from
  // (in web-process-P/ there).
  std::string module_dir;
  uint32_t running_abi = 0;  // the running program's recogniser interface: its module is kept
  uint32_t running_page_protocol = 0;  // the running program's extension protocol: its extension is kept
};

// Whether the update can be written where it goes (the running program's extension folder too, when
// there is one). Error: "cannot write to {folder}: {os error}".
Status check_writable(const InstallTarget& target);

// Verifies `archive` with `signature_text` against `key`, reads it (at most `max_unpacked` bytes
// unpacked), and installs the three as described above, keeping the program's mode. Modules and
// extensions of versions that neither the running nor the new program loads are removed after. On an
// error nothing was changed that the old program depends on.
Status install_release(const InstallTarget& target, std::string_view archive, std::string_view signature_text,
                       const PublicKey& key, uint64_t max_unpacked);

}  // namespace orvem::update
