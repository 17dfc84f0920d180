// libsodium, opened the first time a signature or a digest is checked (keys and signatures are read
// without it): it is not mapped (and its constructors do not run) while the program idles. The
// program is built against the headers of the libsodium the build found, and takes the functions
// below from the library of the same ABI (libsodium.so.23) at run time.
#pragma once

#include <sodium.h>

#include "core/result.h"

namespace orvem::update {

struct SodiumLibrary {
  decltype(&::crypto_sign_verify_detached) sign_verify_detached;
  decltype(&::crypto_generichash) generichash;
  decltype(&::crypto_hash_sha256_init) hash_sha256_init;
  decltype(&::crypto_hash_sha256_update) hash_sha256_update;
  decltype(&::crypto_hash_sha256_final) hash_sha256_final;
};

// Opens and initialises the library once (thread-safe); later calls give the same table, or the
// same error ("cannot load libsodium: ...").
Result<const SodiumLibrary*> sodium_library();

}  // namespace orvem::update
