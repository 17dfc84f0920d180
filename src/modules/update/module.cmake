# Update signatures: Ed25519 and BLAKE2b from libsodium.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
set(ORVEM_MODULE_DEPS PkgConfig::SODIUM)
