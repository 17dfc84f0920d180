# The keychain: the Secret Service through libsecret.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
list(APPEND ORVEM_EXTRA_DEPS PkgConfig::LIBSECRET)
