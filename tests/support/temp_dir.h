// A temporary directory removed with everything in it when the test ends.
#pragma once

#include <string>

namespace orvem::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Canonical path (no symlinks), so tests can compare with resolved paths.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Helpers that fail the test on error.
  std::string mkdir(const std::string& rel) const;
  std::string write(const std::string& rel, const std::string& content) const;
  std::string symlink(const std::string& target, const std::string& rel) const;

 private:
  std::string path_;
};

}  // namespace orvem::testing
