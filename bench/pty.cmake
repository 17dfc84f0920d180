# Terminal benchmarks; included by bench/CMakeLists.txt. Plain programs that print their figures:
#   bench_pty_throughput [MB] [runs]   cat of a file through a session against a bare pseudo-terminal
#   bench_pty_echo_latency [keys]      keystroke echo through pty_write against a forkpty loop
foreach(_b pty_throughput pty_echo_latency)
  add_executable(bench_${_b} ${CMAKE_CURRENT_LIST_DIR}/${_b}.cpp)
  target_include_directories(bench_${_b} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(bench_${_b} PRIVATE orvem_app orvem_assets)
  set_target_properties(bench_${_b} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endforeach()
target_link_libraries(bench_pty_echo_latency PRIVATE util)
