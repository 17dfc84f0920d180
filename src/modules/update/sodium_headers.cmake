# libsodium's headers without the library: the program opens libsodium.so.23 when it first checks a
# signature or a digest (modules/update/sodium_library.h). Included by every module that does.
if(NOT TARGET orvem_sodium_headers)
  pkg_check_modules(SODIUM REQUIRED libsodium)
  add_library(orvem_sodium_headers INTERFACE)
  target_include_directories(orvem_sodium_headers SYSTEM INTERFACE ${SODIUM_INCLUDE_DIRS})
  target_compile_options(orvem_sodium_headers INTERFACE ${SODIUM_CFLAGS_OTHER})
endif()
