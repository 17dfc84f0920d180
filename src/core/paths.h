// File-system path helpers. Paths are byte strings; "text" forms replace invalid UTF-8 by U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvem::paths {

// Absolute path with every link, "." and ".." resolved; fails when a component does not exist. The
// error text is the OS error ("No such file or directory (os error 2)").
Result<std::string> canonicalize(const std::string& path);

// Follows links; false for a missing path.
bool is_dir(const std::string& path);
bool exists(const std::string& path);

// The current directory, if it can be read.
Result<std::string> current_dir();

// The path of the running executable (/proc/self/exe).
Result<std::string> current_exe();

// Where the program file is: current_exe() without the " (deleted)" the kernel adds once the file has
// been replaced (by an update), so the path names the new program.
Result<std::string> program_file();

// Everything before the last component ("/a/b" -> "/a"); empty when there is none.
std::string parent(std::string_view path);

// Whether `root`'s components are a prefix of `path`'s. Repeated separators, "." components and a
// trailing separator do not count; an absolute path never lies in a relative root or the reverse.
bool starts_with_components(std::string_view path, std::string_view root);

// The last plain component: trailing "/" and "." components are passed over; none for an empty path,
// "/", "." or a path that ends in "..".
std::optional<std::string> file_name(std::string_view path);

// Component-wise equality under the same rules.
bool same_components(std::string_view a, std::string_view b);

}  // namespace orvem::paths
