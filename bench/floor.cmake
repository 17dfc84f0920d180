# The web view's floor for the window benchmark (bench/window/run): a GTK window with one web view
# set up like the program's, showing a tiny page or a bare xterm.js page.
if(TARGET PkgConfig::WEBKIT)
  add_executable(bench_floor_probe ${CMAKE_CURRENT_LIST_DIR}/floor/probe.cpp)
  target_link_libraries(bench_floor_probe PRIVATE PkgConfig::WEBKIT PkgConfig::GTK)
  set_target_properties(bench_floor_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
