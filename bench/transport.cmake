# Raw bytes into a page (bench/transport/run): base64 in evaluated scripts, a streamed response of an
# app scheme and user messages to a web process extension, in a bare web view with no code of the
# program.
if(TARGET PkgConfig::WEBKIT)
  pkg_check_modules(WEBKIT_EXTENSION QUIET IMPORTED_TARGET webkit2gtk-web-extension-4.1)
  add_executable(bench_transport_probe ${CMAKE_CURRENT_LIST_DIR}/transport/probe.cpp)
  target_link_libraries(bench_transport_probe PRIVATE PkgConfig::WEBKIT PkgConfig::GTK)
  set_target_properties(bench_transport_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(TARGET PkgConfig::WEBKIT_EXTENSION)
    add_library(bench_transport_extension MODULE ${CMAKE_CURRENT_LIST_DIR}/transport/page_extension.cpp)
    target_link_libraries(bench_transport_extension PRIVATE PkgConfig::WEBKIT_EXTENSION)
    # Alone in its folder: WebKit loads every module of the folder it is given.
    set_target_properties(bench_transport_extension PROPERTIES LIBRARY_OUTPUT_DIRECTORY
                                                               ${CMAKE_BINARY_DIR}/bench/transport_extension)
    target_compile_definitions(bench_transport_probe PRIVATE
                               ORVEM_TRANSPORT_EXTENSION_DIR="${CMAKE_BINARY_DIR}/bench/transport_extension")
    add_dependencies(bench_transport_probe bench_transport_extension)
  endif()
endif()
