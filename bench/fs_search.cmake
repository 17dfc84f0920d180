# Project search benchmarks; included by bench/CMakeLists.txt. A plain program that prints its figures:
#   bench_fs_search TREE [runs]   fs_grep, fs_list_files, fs_glob, fs_search and the interactive
#                                 search's stop time on TREE, side by side with rg, fdfind and fzf.
#   bench_fs_search --grep TREE PATTERN [-i]   one fs_grep, for fs_search/through_page.mjs
# bench/fs_search/run prepares the kernel source tree and runs it, then the same searches through
# the page of the real program (through_page.mjs).
add_executable(bench_fs_search ${CMAKE_CURRENT_LIST_DIR}/fs_search/search_bench.cpp)
target_include_directories(bench_fs_search PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(bench_fs_search PRIVATE orvem_app orvem_assets)
set_target_properties(bench_fs_search PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
