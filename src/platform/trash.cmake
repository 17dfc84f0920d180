# The Trash goes through GIO.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
list(APPEND ORVEM_EXTRA_DEPS PkgConfig::GIO)
