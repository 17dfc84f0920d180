# How long commands that run on the main thread hold it; included by bench/CMakeLists.txt.
#   bench_main_thread_stall [calls]   the foreground-process check and the first history command
add_executable(bench_main_thread_stall ${CMAKE_CURRENT_LIST_DIR}/main_thread_stall.cpp)
target_include_directories(bench_main_thread_stall PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(bench_main_thread_stall PRIVATE orvem_app orvem_assets)
set_target_properties(bench_main_thread_stall PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
