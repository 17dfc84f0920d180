# Source-control benchmarks; included by bench/CMakeLists.txt. Plain programs that print their figures:
#   bench_git_panel_snapshot [files] [modified] [untracked] [runs]
#       git_panel_snapshot against a bare `git status` of the same repository
add_executable(bench_git_panel_snapshot ${CMAKE_CURRENT_LIST_DIR}/git/panel_snapshot.cpp)
target_include_directories(bench_git_panel_snapshot PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(bench_git_panel_snapshot PRIVATE orvem_app orvem_assets)
set_target_properties(bench_git_panel_snapshot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
#   bench_git_log_page [commits] [runs]
#       git_log pages at several depths of a generated history against `git log` of the same page
add_executable(bench_git_log_page ${CMAKE_CURRENT_LIST_DIR}/git/log_page.cpp)
target_include_directories(bench_git_log_page PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(bench_git_log_page PRIVATE orvem_app orvem_assets)
set_target_properties(bench_git_log_page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
#   bench_git_commit_files [files] [runs]
#       git_commit_files on a commit adding many files against the bare diff-tree listings
add_executable(bench_git_commit_files ${CMAKE_CURRENT_LIST_DIR}/git/commit_files.cpp)
target_include_directories(bench_git_commit_files PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(bench_git_commit_files PRIVATE orvem_app orvem_assets)
set_target_properties(bench_git_commit_files PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
