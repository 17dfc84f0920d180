# A release archive and its signature, for the update feed:
#   cmake -DPROGRAM=<program> -DMODULE=<recogniser module> -DEXTENSION=<web process extension>
#         -DVERSION=<x.y.z> -DPLATFORM=<linux-x86_64> -DOUT_DIR=<folder> -DKEY=<minisign secret key>
#         [-DSTRIP=<strip>] -P release_archive.cmake
# makes OUT_DIR/orvem-VERSION-PLATFORM.tar.gz, holding bin/orvem, lib/orvem/<the module's file name>
# and lib/orvem/web-process-P/orvem-page.so (P from the folder the build put the extension in) as they
# lie under an install prefix (the only layout the updater accepts), and beside it the .minisig whose
# trusted comment names the version and the platform, as the updater requires. The feed's "url" names
# the archive and its "signature" is the whole text of the .minisig.
# The target orvem_release_archive runs this on the build's program (key: ORVEM_SIGNING_KEY).
cmake_minimum_required(VERSION 3.25)
foreach(_v PROGRAM MODULE EXTENSION VERSION PLATFORM OUT_DIR KEY)
  if(NOT ${_v})
    message(FATAL_ERROR "release_archive.cmake: ${_v} is not set (for the target: configure with -DORVEM_SIGNING_KEY=<minisign secret key>)")
  endif()
endforeach()
get_filename_component(_module_name "${MODULE}" NAME)
if(NOT _module_name MATCHES "^orvem-recogniser\\.so\\.[1-9][0-9]*$")
  message(FATAL_ERROR "release_archive.cmake: ${MODULE} is not a recogniser module file")
endif()
# The extension's folder names the protocol it speaks with the program.
get_filename_component(_extension_name "${EXTENSION}" NAME)
get_filename_component(_extension_dir "${EXTENSION}" DIRECTORY)
get_filename_component(_extension_dir "${_extension_dir}" NAME)
if(NOT _extension_name STREQUAL "orvem-page.so" OR NOT _extension_dir MATCHES "^web-process-[1-9][0-9]*$")
  message(FATAL_ERROR "release_archive.cmake: ${EXTENSION} is not a web process extension in its web-process-P folder")
endif()

set(_name "orvem-${VERSION}-${PLATFORM}")
set(_stage "${OUT_DIR}/${_name}.stage")
set(_archive "${OUT_DIR}/${_name}.tar.gz")
file(REMOVE_RECURSE "${_stage}")
file(REMOVE "${_archive}" "${_archive}.minisig")
file(MAKE_DIRECTORY "${_stage}/bin" "${_stage}/lib/orvem/${_extension_dir}")
file(COPY_FILE "${PROGRAM}" "${_stage}/bin/orvem")
file(COPY_FILE "${MODULE}" "${_stage}/lib/orvem/${_module_name}")
file(COPY_FILE "${EXTENSION}" "${_stage}/lib/orvem/${_extension_dir}/orvem-page.so")
set(_files "bin/orvem" "lib/orvem/${_module_name}" "lib/orvem/${_extension_dir}/orvem-page.so")
foreach(_f ${_files})
  # Debug information stays with the build; the release carries what runs.
  if(STRIP)
    execute_process(COMMAND "${STRIP}" --strip-unneeded "${_stage}/${_f}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "release_archive.cmake: ${STRIP} ${_f} failed: ${_rc}")
    endif()
  endif()
  file(CHMOD "${_stage}/${_f}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${_archive}" --format=gnutar -- ${_files}
                WORKING_DIRECTORY "${_stage}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "release_archive.cmake: making ${_archive} failed: ${_rc}")
endif()
file(REMOVE_RECURSE "${_stage}")

find_program(_minisign minisign REQUIRED)
execute_process(COMMAND "${_minisign}" -S -s "${KEY}" -t "version:${VERSION} platform:${PLATFORM}"
                        -m "${_archive}" -x "${_archive}.minisig"
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  file(REMOVE "${_archive}")
  message(FATAL_ERROR "release_archive.cmake: signing with ${KEY} failed: ${_rc}")
endif()
message(STATUS "Release archive: ${_archive}")
message(STATUS "Signature: ${_archive}.minisig")
