# Content search compiles its line matcher with PCRE2 (Unicode classes, JIT, match limits).
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
set(ORVEM_MODULE_DEPS PkgConfig::PCRE2)
