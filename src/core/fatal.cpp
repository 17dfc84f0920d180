/*
 * Prints the message to standard error with a "fatal: " prefix, flushes, then aborts.
 */
#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace orvem {

void fatal(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace orvem
