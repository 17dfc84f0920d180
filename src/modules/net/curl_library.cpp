/*
 * Loads libcurl by soname on first use, takes the functions the program calls into a table, and
 * runs the library's global initialisation once. curl_library() does the load under a once flag
 * and keeps the outcome, table or error, for the life of the process, so a failed load is never
 * retried. On success it also publishes the table's address through an atomic, which
 * curl_library_if_loaded() reads without ever starting a load.
 */
#include "modules/net/curl_library.h"

#include <atomic>
#include <mutex>
#include <string>

#include "core/shared_library.h"

namespace orvem::net {

namespace {

constexpr const char* kSoname = "libcurl.so.4";

struct Loaded {
  CurlLibrary lib{};
  std::string error;
};

// Null until a load succeeds; the release store and the acquire load make a reader that sees the
// pointer also see the filled table.
std::atomic<const CurlLibrary*> g_ready{nullptr};

Loaded open_library() {
  Loaded out;
  SharedLibrary lib(kSoname, "libcurl");
  CurlLibrary& l = out.lib;
  decltype(&::curl_global_init) global_init = nullptr;
  lib.take("curl_global_init", global_init);
  lib.take("curl_easy_init", l.easy_init);
  lib.take("curl_easy_setopt", l.easy_setopt);
  lib.take("curl_easy_perform", l.easy_perform);
  lib.take("curl_easy_getinfo", l.easy_getinfo);
  lib.take("curl_easy_cleanup", l.easy_cleanup);
  lib.take("curl_easy_strerror", l.easy_strerror);
  lib.take("curl_slist_append", l.slist_append);
  lib.take("curl_slist_free_all", l.slist_free_all);
  lib.take("curl_url", l.url);
  lib.take("curl_url_set", l.url_set);
  lib.take("curl_url_get", l.url_get);
  lib.take("curl_url_cleanup", l.url_cleanup);
  lib.take("curl_url_strerror", l.url_strerror);
  lib.take("curl_free", l.free);
  out.error = lib.error();
  if (!out.error.empty()) return out;
  // Once, before any handle exists (it is not safe beside other threads' transfers).
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    out.error = "cannot load libcurl: its initialisation failed (" + std::to_string(static_cast<int>(rc)) + ")";
  }
  return out;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] {
    loaded = open_library();
    if (loaded.error.empty()) g_ready.store(&loaded.lib, std::memory_order_release);
  });
  if (!loaded.error.empty()) return err(loaded.error);
  return &loaded.lib;
}

const CurlLibrary* curl_library_if_loaded() { return g_ready.load(std::memory_order_acquire); }

}  // namespace orvem::net
