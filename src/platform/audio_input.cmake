# Microphone input: the default source of the PulseAudio server (PipeWire serves the same protocol).
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
list(APPEND ORVEM_EXTRA_DEPS PkgConfig::LIBPULSE)
