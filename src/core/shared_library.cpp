/*
 * Opens a library at construction and resolves symbols from it on request, recording only the
 * first failure in error_.
 */
#include "core/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace orvem {

SharedLibrary::SharedLibrary(const char* soname, std::string name) : soname_(soname), name_(std::move(name)) {
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    error_ = "cannot load " + name_ + ": " + (why ? why : soname);
  }
}

void* SharedLibrary::find(const char* symbol) {
  if (!handle_) return nullptr;
  void* sym = ::dlsym(handle_, symbol);
  // A later missing symbol leaves an earlier error text in place.
  if (!sym && error_.empty()) error_ = "cannot load " + name_ + ": " + soname_ + " has no " + symbol;
  return sym;
}

}  // namespace orvem
