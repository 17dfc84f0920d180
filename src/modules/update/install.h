// Installing a downloaded update: the download is checked against its minisign signature and the
// build's public key first, and only then does it replace the program file, atomically (the old
// program or the new, never a mix; a failure leaves the old one in place).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "modules/update/minisign.h"

namespace orvem::update {

// The build's key setting: base64 of a minisign public key file. Errors start with
// "malformed public key: ".
Result<PublicKey> configured_public_key(std::string_view base64_key_file);

// Verifies `download` with `signature_text` against `key`, then replaces `program_path` with it,
// keeping its mode; a symbolic link to the program keeps pointing at the replaced file. The error is
// the verifier's reason or the write's, and in both cases nothing was changed.
Status install_update(const std::string& program_path, std::string_view download, std::string_view signature_text,
                      const PublicKey& key);

}  // namespace orvem::update
