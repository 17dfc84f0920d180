#include "modules/net/curl_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

namespace orvem::net {

namespace {

constexpr const char* kSoname = "libcurl.so.4";

struct Loaded {
  CurlLibrary lib{};
  std::string error;
};

std::atomic<const CurlLibrary*> g_ready{nullptr};

template <typename F>
bool find(void* handle, const char* name, F& out, std::string& error) {
  void* sym = dlsym(handle, name);
  if (!sym) {
    if (error.empty()) error = std::string("cannot load libcurl: ") + kSoname + " has no " + name;
    return false;
  }
  out = reinterpret_cast<F>(sym);
  return true;
}

Loaded open_library() {
  Loaded out;
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    out.error = std::string("cannot load libcurl: ") + (why ? why : kSoname);
    return out;
  }
  CurlLibrary& l = out.lib;
  decltype(&::curl_global_init) global_init = nullptr;
  bool all = find(handle, "curl_global_init", global_init, out.error);
  all = find(handle, "curl_easy_init", l.easy_init, out.error) && all;
  all = find(handle, "curl_easy_setopt", l.easy_setopt, out.error) && all;
  all = find(handle, "curl_easy_perform", l.easy_perform, out.error) && all;
  all = find(handle, "curl_easy_getinfo", l.easy_getinfo, out.error) && all;
  all = find(handle, "curl_easy_cleanup", l.easy_cleanup, out.error) && all;
  all = find(handle, "curl_easy_strerror", l.easy_strerror, out.error) && all;
  all = find(handle, "curl_slist_append", l.slist_append, out.error) && all;
  all = find(handle, "curl_slist_free_all", l.slist_free_all, out.error) && all;
  all = find(handle, "curl_url", l.url, out.error) && all;
  all = find(handle, "curl_url_set", l.url_set, out.error) && all;
  all = find(handle, "curl_url_get", l.url_get, out.error) && all;
  all = find(handle, "curl_url_cleanup", l.url_cleanup, out.error) && all;
  all = find(handle, "curl_url_strerror", l.url_strerror, out.error) && all;
  all = find(handle, "curl_free", l.free, out.error) && all;
  if (!all) return out;
  // Once, before any handle exists (it is not safe beside other threads' transfers).
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    out.error = "cannot load libcurl: its initialisation failed (" + std::to_string(static_cast<int>(rc)) + ")";
  }
  // The library stays open for the life of the process: its handles may be anywhere.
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
