# libcurl's headers without the library: the program opens libcurl.so.4 when it first needs it
# (modules/net/curl_library.h). Included by every module that makes requests.
if(NOT TARGET orvem_curl_headers)
  pkg_check_modules(CURL REQUIRED libcurl)
  add_library(orvem_curl_headers INTERFACE)
  target_include_directories(orvem_curl_headers SYSTEM INTERFACE ${CURL_INCLUDE_DIRS})
  target_compile_options(orvem_curl_headers INTERFACE ${CURL_CFLAGS_OTHER})
endif()
