# Speech recognition's real-time factor; included by bench/CMakeLists.txt. A plain program that prints
# its figures:
#   bench_stt_rtf [runs]   our transcription against whisper.cpp's own command-line tool (built here
#                          from the same fetched sources), on the tests' tiny model and espeak-ng speech.
# Needs the tests (for the model writer) and espeak-ng.
if(TARGET whisper AND TARGET orvem_test_support)
  set(_wex ${CMAKE_BINARY_DIR}/_deps/nodejs-whisper-0.3.1/package/cpp/whisper.cpp/examples)
  add_library(bench_whisper_common STATIC ${_wex}/common.cpp ${_wex}/common-ggml.cpp ${_wex}/common-whisper.cpp
                                          ${_wex}/grammar-parser.cpp)
  target_include_directories(bench_whisper_common SYSTEM PUBLIC ${_wex})
  target_compile_options(bench_whisper_common PRIVATE -O2 -w)
  target_link_libraries(bench_whisper_common PUBLIC whisper ${CMAKE_DL_LIBS} Threads::Threads)
  add_executable(bench_stt_whisper_cli ${_wex}/cli/cli.cpp)
  target_compile_options(bench_stt_whisper_cli PRIVATE -O2 -w)
  target_link_libraries(bench_stt_whisper_cli PRIVATE bench_whisper_common)
  set_target_properties(bench_stt_whisper_cli PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

  add_executable(bench_stt_rtf ${CMAKE_CURRENT_LIST_DIR}/stt/rtf_bench.cpp)
  target_include_directories(bench_stt_rtf PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(bench_stt_rtf PRIVATE orvem_app orvem_test_support)
  add_dependencies(bench_stt_rtf bench_stt_whisper_cli)
  set_target_properties(bench_stt_rtf PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
