# Raw bytes into a page (bench/transport/run): base64 in evaluated scripts against a streamed response
# of an app scheme, in a bare web view with no code of the program.
if(TARGET PkgConfig::WEBKIT)
  add_executable(bench_transport_probe ${CMAKE_CURRENT_LIST_DIR}/transport/probe.cpp)
  target_link_libraries(bench_transport_probe PRIVATE PkgConfig::WEBKIT PkgConfig::GTK)
  set_target_properties(bench_transport_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
