# The web view's floor for the window benchmark (bench/window/run): a GTK window with one web view
# set up like the program's, showing a tiny page or a bare xterm.js page.
if(TARGET PkgConfig::WEBKIT)
  add_executable(bench_floor_probe ${CMAKE_CURRENT_LIST_DIR}/floor/probe.cpp)
  target_link_libraries(bench_floor_probe PRIVATE PkgConfig::WEBKIT PkgConfig::GTK)
  set_target_properties(bench_floor_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

# Key to echo on the screen for any terminal on an X server (XTEST to changed pixels, seen through
# DAMAGE). Left out where the X extension libraries are missing.
pkg_check_modules(BENCH_XEXT IMPORTED_TARGET x11 xtst xdamage xfixes)
if(BENCH_XEXT_FOUND)
  add_executable(x_echo_latency ${CMAKE_CURRENT_LIST_DIR}/window/x_echo_latency.c)
  target_link_libraries(x_echo_latency PRIVATE PkgConfig::BENCH_XEXT)
  set_target_properties(x_echo_latency PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
