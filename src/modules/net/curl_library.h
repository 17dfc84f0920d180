// libcurl, opened the first time a request, a download or a URL needs it: neither it nor the TLS,
// LDAP, SSH and Kerberos libraries behind it are mapped (and their constructors run) while the
// program idles. The program is built against the headers of the libcurl the build found, and takes
// the functions below from the library of the same ABI (libcurl.so.4) at run time.
#pragma once

#include <curl/curl.h>

#include "core/result.h"

namespace orvem::net {

struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// Opens and initialises the library once (thread-safe); later calls give the same table, or the
// same error ("cannot load libcurl: ...").
Result<const CurlLibrary*> curl_library();

// The table once curl_library() has succeeded, else null: for releasing handles it made.
const CurlLibrary* curl_library_if_loaded();

}  // namespace orvem::net
