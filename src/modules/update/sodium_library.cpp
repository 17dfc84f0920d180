#include "modules/update/sodium_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace orvem::update {

namespace {

constexpr const char* kSoname = "libsodium.so.23";

struct Loaded {
  SodiumLibrary lib{};
  std::string error;
};

template <typename F>
bool find(void* handle, const char* name, F& out, std::string& error) {
  void* sym = dlsym(handle, name);
  if (!sym) {
    if (error.empty()) error = std::string("cannot load libsodium: ") + kSoname + " has no " + name;
    return false;
  }
  out = reinterpret_cast<F>(sym);
  return true;
}

Loaded open_library() {
  Loaded out;
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    out.error = std::string("cannot load libsodium: ") + (why ? why : kSoname);
    return out;
  }
  SodiumLibrary& l = out.lib;
  decltype(&::sodium_init) init = nullptr;
  bool all = find(handle, "sodium_init", init, out.error);
  all = find(handle, "crypto_sign_verify_detached", l.sign_verify_detached, out.error) && all;
  all = find(handle, "crypto_generichash", l.generichash, out.error) && all;
  all = find(handle, "crypto_hash_sha256_init", l.hash_sha256_init, out.error) && all;
  all = find(handle, "crypto_hash_sha256_update", l.hash_sha256_update, out.error) && all;
  all = find(handle, "crypto_hash_sha256_final", l.hash_sha256_final, out.error) && all;
  if (!all) return out;
  // Picks the implementations for this processor and seeds the generator; 1 means it already ran.
  if (init() < 0) out.error = "cannot load libsodium: its initialisation failed";
  // The library stays open for the life of the process: a digest in progress may hold its functions.
  return out;
}

}  // namespace

Result<const SodiumLibrary*> sodium_library() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = open_library(); });
  if (!loaded.error.empty()) return err(loaded.error);
  return &loaded.lib;
}

}  // namespace orvem::update
