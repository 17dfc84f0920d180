// STARTUP_DIR: the directory terminals and the default working directory start from, set once during
// start-up (app::init_startup_dir) and read without a lock afterwards by any area.
#pragma once

#include <optional>
#include <string>

namespace orvem::host {

// The first call sets the value; later calls do nothing.
void set_startup_dir_once(const std::optional<std::string>& dir);
const std::optional<std::string>& startup_dir();
// Tests only: forget the value so that it can be set again.
void reset_startup_dir_for_tests();

}  // namespace orvem::host
