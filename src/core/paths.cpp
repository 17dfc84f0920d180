/*
 * Path helpers of two kinds. Some ask the system and report failures as "(os error N)" texts.
 * Others work on text alone and compare paths component by component through split, without
 * touching the filesystem. split keeps an absolute flag and the non-empty components, dropping
 * repeated slashes and inner ".", so "a//b/./c" matches "a/b/c"; ".." stays as written and is
 * never resolved.
 */
#include "core/paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/os_error.h"

namespace orvem::paths {

Result<std::string> canonicalize(const std::string& path) {
  // An empty path is reported as ENOENT. A path with a NUL byte is refused, because c_str would
  // cut it short there.
  if (path.empty()) return err(os_error_text(ENOENT));
  if (path.find('\0') != std::string::npos) {
    return err("file name contained an unexpected NUL byte");
  }
  std::unique_ptr<char, decltype(&free)> r(::realpath(path.c_str(), nullptr), &free);
  if (!r) return err(last_os_error());
  return std::string(r.get());
}

bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> current_dir() {
  std::unique_ptr<char, decltype(&free)> r(::getcwd(nullptr, 0), &free);
  if (!r) return err(last_os_error());
  return std::string(r.get());
}

Result<std::string> current_exe() {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return err(last_os_error());
  // readlink writes no terminating NUL, so the buffer is cut to the byte count it returns.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

Result<std::string> program_file() {
  auto exe = current_exe();
  if (!exe) return exe;
  // Once an update has replaced the file, the kernel names the running one "<path> (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe->ends_with(kDeleted)) exe->resize(exe->size() - kDeleted.size());
  return exe;
}

// Trailing slashes are dropped first. So "a/b/" gives "a", "/a" gives "/", and both "/" and "a"
// give "".
std::string parent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return path.size() > 1 ? "/" : "";
  return std::string(path.substr(0, slash));
}

namespace {
struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

Components split(std::string_view p) {
  Components c;
  c.absolute = !p.empty() && p.front() == '/';
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    if (j > i) {
      // For example, "./a" splits to [".", "a"], while "a/./b" splits to ["a", "b"] and "/./a" to
      // ["a"].
      std::string_view part = p.substr(i, j - i);
      // A leading "." of a relative path is a component of its own; elsewhere "." does not count.
      if (part != "." || (!c.absolute && c.parts.empty() && i == 0)) c.parts.push_back(part);
    }
    i = j;
  }
  return c;
}
}  // namespace

// Whole components are compared, so "/ab" does not start with "/a". A relative root never matches
// an absolute path.
bool starts_with_components(std::string_view path, std::string_view root) {
  const Components p = split(path), r = split(root);
  if (p.absolute != r.absolute) return false;
  if (r.parts.size() > p.parts.size()) return false;
  for (size_t i = 0; i < r.parts.size(); ++i) {
    if (p.parts[i] != r.parts[i]) return false;
  }
  return true;
}

std::optional<std::string> file_name(std::string_view path) {
  const Components c = split(path);
  // There is no name when there are no components or the last one is "." or "..", e.g. "/" or
  // "a/..".
  if (c.parts.empty() || c.parts.back() == "." || c.parts.back() == "..") return std::nullopt;
  return std::string(c.parts.back());
}

bool same_components(std::string_view a, std::string_view b) {
  const Components x = split(a), y = split(b);
  return x.absolute == y.absolute && x.parts == y.parts;
}

}  // namespace orvem::paths
