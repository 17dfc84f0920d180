# Update signatures: Ed25519 and BLAKE2b from libsodium (its headers here; the library is opened on
# first use, sodium_library.h); release archives are gzip (zlib).
include(${CMAKE_SOURCE_DIR}/src/modules/update/sodium_headers.cmake)
pkg_check_modules(UPDATE_ZLIB REQUIRED IMPORTED_TARGET zlib)
set(ORVEM_MODULE_DEPS orvem_sodium_headers PkgConfig::UPDATE_ZLIB ${CMAKE_DL_LIBS})
