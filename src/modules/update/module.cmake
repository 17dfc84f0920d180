# Update signatures: Ed25519 and BLAKE2b from libsodium; release archives are gzip (zlib).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UPDATE_ZLIB REQUIRED IMPORTED_TARGET zlib)
set(ORVEM_MODULE_DEPS PkgConfig::SODIUM PkgConfig::UPDATE_ZLIB)
