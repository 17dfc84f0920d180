// Where the test sources are, for fixtures that live beside them (scripts, installed peers). Taken
// from the build rather than __FILE__, which a compiler cache may have made relative.
#pragma once

#include <string>

namespace orvem::testing {

// The repository's tests/ folder, absolute.
std::string tests_source_dir();

}  // namespace orvem::testing
