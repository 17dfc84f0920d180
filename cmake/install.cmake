# Installing the program: `cmake --install build/release --prefix ~/.local` (or a system prefix).
#   bin/orvem                                    the program
#   lib/orvem/orvem-recogniser.so.N              its speech recogniser, where the program looks
#                                                (../lib/orvem/ from its own folder)
#   lib/orvem/web-process-P/orvem-page.so        its web process extension, alone in its folder
#                                                (P the protocol they speak, host/page_protocol.h)
#   share/applications/dev.orvem.desktop.desktop the launcher, starting bin/orvem of the prefix
#   share/icons/hicolor/<size>/apps/dev.orvem.desktop.{png,svg}
#   share/metainfo/dev.orvem.desktop.metainfo.xml
# The layout is fixed (no GNUInstallDirs): the program finds its modules relative to itself.
# Included from CMakeLists.txt once the program's targets exist.

set(_data ${CMAKE_SOURCE_DIR}/data)

# The icon's bitmaps, drawn from the one SVG at build time.
find_program(ORVEM_RSVG_CONVERT rsvg-convert REQUIRED)
set(ORVEM_ICON_SIZES 16 24 32 48 64 128 256 512)
set(_icon_outputs)
foreach(_size ${ORVEM_ICON_SIZES})
  set(_png ${CMAKE_BINARY_DIR}/icons/${_size}x${_size}/dev.orvem.desktop.png)
  add_custom_command(
    OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${_size}x${_size}
    COMMAND ${ORVEM_RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png} ${_data}/dev.orvem.desktop.svg
    DEPENDS ${_data}/dev.orvem.desktop.svg
    VERBATIM)
  list(APPEND _icon_outputs ${_png})
  install(FILES ${_png} DESTINATION share/icons/hicolor/${_size}x${_size}/apps)
endforeach()
add_custom_target(orvem_icons ALL DEPENDS ${_icon_outputs})
# Whatever built the program (scripts/run builds only it) can be installed.
add_dependencies(orvem orvem_icons)
install(FILES ${_data}/dev.orvem.desktop.svg DESTINATION share/icons/hicolor/scalable/apps)

install(TARGETS orvem RUNTIME DESTINATION bin)
install(TARGETS orvem_recogniser LIBRARY DESTINATION lib/orvem)
install(TARGETS orvem_page_extension LIBRARY DESTINATION ${ORVEM_PAGE_EXTENSION_DIR})

configure_file(${_data}/dev.orvem.desktop.metainfo.xml.in ${CMAKE_BINARY_DIR}/data/dev.orvem.desktop.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/data/dev.orvem.desktop.metainfo.xml DESTINATION share/metainfo)

# The launcher names the installed program by its full path, which is known only at install time
# (--prefix), so it is written then.
install(CODE "set(ORVEM_DESKTOP_TEMPLATE \"${_data}/dev.orvem.desktop.desktop.in\")
set(ORVEM_DESKTOP_STAGING \"${CMAKE_BINARY_DIR}/data/launcher\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_launcher.cmake)

# A release: the program and its two modules in one archive, signed (tools/release_archive.cmake).
set(ORVEM_SIGNING_KEY "" CACHE FILEPATH "minisign secret key that signs release archives (target orvem_release_archive)")
string(TOLOWER "linux-${CMAKE_SYSTEM_PROCESSOR}" ORVEM_PLATFORM)
add_custom_target(orvem_release_archive
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:orvem> -DMODULE=$<TARGET_FILE:orvem_recogniser>
          -DEXTENSION=$<TARGET_FILE:orvem_page_extension>
          -DVERSION=${PROJECT_VERSION} -DPLATFORM=${ORVEM_PLATFORM} -DOUT_DIR=${CMAKE_BINARY_DIR}/release
          -DKEY=${ORVEM_SIGNING_KEY} -DSTRIP=${CMAKE_STRIP} -P ${CMAKE_SOURCE_DIR}/tools/release_archive.cmake
  DEPENDS orvem orvem_recogniser orvem_page_extension
  USES_TERMINAL
  COMMENT "Making the signed release archive in ${CMAKE_BINARY_DIR}/release"
  VERBATIM)
