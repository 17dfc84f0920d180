/*
 * Loads libsodium by name at run time, looks up the functions SodiumLibrary holds plus
 * sodium_init, and runs the initialiser; sodium_library does this once and hands every later call
 * the cached table or the cached load error.
 */
#include "modules/update/sodium_library.h"

#include <mutex>
#include <string>

#include "core/shared_library.h"

namespace orvem::update {

namespace {

constexpr const char* kSoname = "libsodium.so.23";

struct Loaded {
  SodiumLibrary lib{};
  std::string error;
};

Loaded open_library() {
  Loaded out;
  SharedLibrary lib(kSoname, "libsodium");
  SodiumLibrary& l = out.lib;
  decltype(&::sodium_init) init = nullptr;
  lib.take("sodium_init", init);
  lib.take("crypto_sign_verify_detached", l.sign_verify_detached);
  lib.take("crypto_generichash", l.generichash);
  lib.take("crypto_hash_sha256_init", l.hash_sha256_init);
  lib.take("crypto_hash_sha256_update", l.hash_sha256_update);
  lib.take("crypto_hash_sha256_final", l.hash_sha256_final);
  // The error is read once after all lookups, and sodium_init runs only when that error is empty.
  out.error = lib.error();
  if (!out.error.empty()) return out;
  // Picks the implementations for this processor and seeds the generator; 1 means it already ran.
  if (init() < 0) out.error = "cannot load libsodium: its initialisation failed";
  return out;
}

}  // namespace

Result<const SodiumLibrary*> sodium_library() {
  static std::once_flag once;
  static Loaded loaded;
  // The outcome, failure included, is kept in a static, so a failed load is not retried and the
  // returned pointer stays valid for the life of the process.
  std::call_once(once, [] { loaded = open_library(); });
  if (!loaded.error.empty()) return err(loaded.error);
  return &loaded.lib;
}

}  // namespace orvem::update
