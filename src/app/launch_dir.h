// The launch directory (the first command-line argument that names a directory), the start-up
// directory that terminals and the default working directory start from, and the commands that hand
// them to the page.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvem::app {

// The first argument after the program's name that is not empty, does not begin with "-" and whose
// canonical form is a directory: that canonical path as text.
std::optional<std::string> launch_dir_from_args(const std::vector<std::string>& argv);

// STARTUP_DIR: set once (later calls do nothing), read without a lock afterwards.
void init_startup_dir(const std::optional<std::string>& launch_dir);
const std::optional<std::string>& startup_dir();
// Tests only: forget the start-up directory so init can run again.
void reset_startup_dir_for_tests();

// Not "/" (or the root alone), not the executable's folder, not inside an application bundle.
bool is_usable_default_dir(const std::string& path);

// STARTUP_DIR, else a usable current directory, else the home directory, else "/".
std::string default_working_dir();

// Managed state: the launch directory until `get_launch_dir` takes it.
struct LaunchDir {
  static constexpr std::string_view kTypeName = "orvem_lib::LaunchDir";
  explicit LaunchDir(std::optional<std::string> dir) : value(std::move(dir)) {}
  std::optional<std::string> take() {
    std::lock_guard g(mu);
    return std::exchange(value, std::nullopt);
  }
  std::mutex mu;
  std::optional<std::string> value;
};

}  // namespace orvem::app
