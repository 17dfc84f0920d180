// A system library the program opens the first time it needs it, instead of linking it, so that it
// is not mapped (nor its constructors run) while the program idles. Functions are taken by name into
// pointers typed from the library's own declarations; every failure reads
// "cannot load <name>: <reason>".
#pragma once

#include <string>

namespace orvem {

class SharedLibrary {
 public:
  // Opens `soname` (RTLD_NOW | RTLD_LOCAL); `name` is what the errors call it ("libcurl").
  SharedLibrary(const char* soname, std::string name);

  // Takes the function `symbol` into `out`; a missing one is the error (the first one named).
  template <typename F>
  void take(const char* symbol, F& out) {
    out = reinterpret_cast<F>(find(symbol));
  }

  // Empty while the library is open and has every function asked for. The library stays open for
  // the life of the process either way: what it made may be anywhere.
  const std::string& error() const { return error_; }

 private:
  void* find(const char* symbol);

  const char* soname_;
  std::string name_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace orvem
