/*
 * Returns the absolute tests folder path that the build fixes in ORVEM_TESTS_SOURCE_DIR.
 */
#include "support/source_dir.h"

namespace orvem::testing {

std::string tests_source_dir() { return ORVEM_TESTS_SOURCE_DIR; }

}  // namespace orvem::testing
