# Install step (cmake/install.cmake): the launcher entry, starting bin/orvem of the prefix installed to.
get_filename_component(_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(_exe "${_prefix}/bin/orvem")
if(_exe MATCHES "[\n\r]")
  message(FATAL_ERROR "a launcher entry cannot name a program whose path holds a line break: ${_exe}")
endif()
# Exec takes one quoted argument: inside the quotes ", `, $ and \ are escaped with "\", "%" is doubled
# for field codes, and the value itself doubles every "\" again (as the start-at-login entry does).
string(REPLACE "\\" "\\\\\\\\" _quoted "${_exe}")
string(REPLACE "\"" "\\\\\"" _quoted "${_quoted}")
string(REPLACE "`" "\\\\`" _quoted "${_quoted}")
string(REPLACE "$" "\\\\$" _quoted "${_quoted}")
string(REPLACE "%" "%%" _quoted "${_quoted}")
set(ORVEM_DESKTOP_EXEC "\"${_quoted}\"")
# TryExec is a plain string value: only "\" is escaped.
string(REPLACE "\\" "\\\\" ORVEM_DESKTOP_TRYEXEC "${_exe}")
configure_file("${ORVEM_DESKTOP_TEMPLATE}" "${ORVEM_DESKTOP_STAGING}/dev.orvem.desktop.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${ORVEM_DESKTOP_STAGING}/dev.orvem.desktop.desktop")
