// The program's version, from the build (the project's version in CMakeLists.txt). Alone in its file:
// the tests' second program, the same build at another version, links its own copy of this one.
#include "app/config.h"

#ifndef ORVEM_VERSION
#error "ORVEM_VERSION must be set by the build"
#endif

namespace orvem::app {

std::string_view program_version() { return ORVEM_VERSION; }

}  // namespace orvem::app
