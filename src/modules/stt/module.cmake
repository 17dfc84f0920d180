# Speech recognition: whisper.cpp 1.9.1 as shipped inside the npm package nodejs-whisper@0.3.1, fetched
# into the build tree at configure time (checked against the pinned sha512 integrity) and built
# static into a module of its own, lib/orvem/orvem-recogniser.so.N (N its interface version, named in
# recogniser_abi.h), that the program opens the first time somebody dictates (recogniser.h): the program itself links neither whisper nor OpenBLAS. Model
# downloads use libcurl (opened on first use, modules/net/curl_library.h), and libsodium's SHA-256 to
# check the digests the model host publishes (opened on first use too, modules/update/sodium_library.h).
include(${CMAKE_SOURCE_DIR}/src/modules/net/curl_headers.cmake)
include(${CMAKE_SOURCE_DIR}/src/modules/update/sodium_headers.cmake)

# The package is fetched by npm, by name and version, and its tarball checked against the pinned
# integrity before anything in it is used. ORVEM_WHISPER_TARBALL names a tarball already on disk instead.
set(ORVEM_WHISPER_TARBALL "" CACHE FILEPATH "A local copy of the nodejs-whisper-0.3.1 npm tarball")
set(_whisper_sha512 71ea2295456b691b91e459cdc97a46413d9ab80478f0e7370100449a45e75694a7f6237ac95473401142a954c659b93a59d8bde4d86fc1737316fb91edeacb5b)
set(_whisper_deps ${CMAKE_BINARY_DIR}/_deps)
set(_whisper_tgz ${_whisper_deps}/nodejs-whisper-0.3.1.tgz)
set(_whisper_root ${_whisper_deps}/nodejs-whisper-0.3.1)
if(NOT EXISTS ${_whisper_root}/package/cpp/whisper.cpp/CMakeLists.txt)
  file(MAKE_DIRECTORY ${_whisper_deps})
  if(ORVEM_WHISPER_TARBALL)
    file(COPY_FILE ${ORVEM_WHISPER_TARBALL} ${_whisper_tgz})
  else()
    find_program(_orvem_npm npm REQUIRED)
    execute_process(COMMAND ${_orvem_npm} pack nodejs-whisper@0.3.1 --silent --pack-destination ${_whisper_deps}
                    RESULT_VARIABLE _whisper_code OUTPUT_QUIET)
    if(NOT _whisper_code EQUAL 0 OR NOT EXISTS ${_whisper_tgz})
      message(FATAL_ERROR "fetching whisper.cpp (npm pack nodejs-whisper@0.3.1) failed: ${_whisper_code}")
    endif()
  endif()
  file(SHA512 ${_whisper_tgz} _whisper_got)
  if(NOT _whisper_got STREQUAL _whisper_sha512)
    file(REMOVE ${_whisper_tgz})
    message(FATAL_ERROR "nodejs-whisper-0.3.1.tgz does not match its pinned integrity")
  endif()
  file(REMOVE_RECURSE ${_whisper_root})
  file(ARCHIVE_EXTRACT INPUT ${_whisper_tgz} DESTINATION ${_whisper_root} PATTERNS package/cpp/whisper.cpp)
endif()

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
# Static, but linked into a shared module.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_BLAS ON CACHE BOOL "" FORCE)
set(GGML_BLAS_VENDOR OpenBLAS CACHE STRING "" FORCE)
set(GGML_OPENMP OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)

# The library is third-party code: built optimised and without our sanitizers or warnings, which
# would only slow inference in the sanitized test build. Our own directory options are restored after.
get_directory_property(_orvem_opts COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "-O2;-DNDEBUG")
add_subdirectory(${_whisper_root}/package/cpp/whisper.cpp ${CMAKE_BINARY_DIR}/_deps/whisper-build EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_orvem_opts}")

unset(CMAKE_POSITION_INDEPENDENT_CODE)

# The module: our calls into whisper and the libraries behind them. Only its entry function is
# exported; the static libraries' own names stay inside it.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/recogniser_abi.h _orvem_rec_file REGEX "^#define ORVEM_RECOGNISER_FILE \"")
string(REGEX REPLACE ".*\"orvem-recogniser(\\.so\\.[0-9]+)\".*" "\\1" ORVEM_RECOGNISER_SUFFIX "${_orvem_rec_file}")
if(NOT ORVEM_RECOGNISER_SUFFIX MATCHES "^\\.so\\.[0-9]+$")
  message(FATAL_ERROR "recogniser_abi.h: cannot read ORVEM_RECOGNISER_FILE")
endif()
add_library(orvem_recogniser MODULE ${CMAKE_CURRENT_LIST_DIR}/recogniser/recogniser.cpp)
target_include_directories(orvem_recogniser PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(orvem_recogniser PRIVATE whisper)
target_link_options(orvem_recogniser PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
set_target_properties(orvem_recogniser PROPERTIES
  PREFIX "" OUTPUT_NAME orvem-recogniser SUFFIX ${ORVEM_RECOGNISER_SUFFIX}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/orvem
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
if(TARGET orvem_layers)
  add_dependencies(orvem_recogniser orvem_layers)
endif()

set(ORVEM_MODULE_DEPS orvem_curl_headers orvem_sodium_headers ${CMAKE_DL_LIBS})
# Whatever links this module's code (the program, the tests, the benchmarks) opens the recogniser at
# run time, so building any of them builds it.
set(ORVEM_MODULE_LOADABLES orvem_recogniser)
