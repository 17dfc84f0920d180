# Microphone input: the default source of the PulseAudio server (PipeWire serves the same protocol).
# Only the headers at build time: the library is loaded when a capture first starts.
pkg_check_modules(LIBPULSE REQUIRED libpulse)
add_library(orvem_pulse_headers INTERFACE)
target_include_directories(orvem_pulse_headers SYSTEM INTERFACE ${LIBPULSE_INCLUDE_DIRS})
list(APPEND ORVEM_EXTRA_DEPS orvem_pulse_headers ${CMAKE_DL_LIBS})
