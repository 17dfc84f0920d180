# Fails when a source file includes a layer it may not use. Run by the build before anything compiles
# (cmake -DSRC=<src folder> -DSTAMP=<file> -P check_layers.cmake).
#
#   core      core
#   platform  core platform
#   host      core host (never host/gtk: the window system stays out of everything below the shell)
#   modules   core platform host modules (a module reaches another's pure code, never its commands)
#   app       core platform host modules app
#   host/gtk and main.cpp may use every layer.
file(GLOB_RECURSE _files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(_problems "")
foreach(_f ${_files})
  if(_f MATCHES "^core/")
    set(_allowed "core")
  elseif(_f MATCHES "^platform/")
    set(_allowed "core|platform")
  elseif(_f MATCHES "^host/gtk/" OR _f STREQUAL "main.cpp")
    continue()
  elseif(_f MATCHES "^host/")
    set(_allowed "core|host")
  elseif(_f MATCHES "^modules/")
    set(_allowed "core|platform|host|modules")
  elseif(_f MATCHES "^app/")
    set(_allowed "core|platform|host|modules|app")
  else()
    continue()
  endif()
  file(STRINGS ${SRC}/${_f} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line ${_includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" _inc "${_line}")
    if(_inc MATCHES "^host/gtk/" OR NOT _inc MATCHES "^(${_allowed})/")
      string(APPEND _problems "  ${_f} includes \"${_inc}\"\n")
    endif()
  endforeach()
endforeach()
if(_problems)
  message(FATAL_ERROR "Includes across the layers (see tools/check_layers.cmake):\n${_problems}")
endif()
file(TOUCH ${STAMP})
