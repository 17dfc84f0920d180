# The provider HTTP client: libcurl for transfers (its headers here; the library is opened on first
# use, curl_library.h), libidn2 for international host names.
include(${CMAKE_SOURCE_DIR}/src/modules/net/curl_headers.cmake)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
set(ORVEM_MODULE_DEPS orvem_curl_headers PkgConfig::IDN2 ${CMAKE_DL_LIBS})
