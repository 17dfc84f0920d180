# The provider HTTP client: libcurl for transfers, libidn2 for international host names.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
set(ORVEM_MODULE_DEPS PkgConfig::CURL PkgConfig::IDN2)
