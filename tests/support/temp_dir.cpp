/*
 * Makes a uniquely named directory under the system temporary folder and stores its canonical
 * path. On destruction it makes every subfolder writable again and deletes the whole tree. The
 * helpers build paths under it and report errors as gtest failures instead of throwing.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orvem::testing {

TempDir::TempDir() {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/orvem-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so tmpl must be writable. On failure path_ stays empty
  // and the destructor does nothing.
  char* p = ::mkdtemp(tmpl.data());
  if (!p) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  // realpath resolves a temporary folder reached through a symlink. Its result is malloc'ed, hence
  // the free. If it fails, the unresolved name is kept.
  char* real = ::realpath(p, nullptr);
  path_ = real ? real : p;
  free(real);
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Make read-only folders removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped so chmod never follows one to a directory outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::mkdir(const std::string& rel) const {
  const std::string p = path_ + "/" + rel;
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  EXPECT_FALSE(ec) << "mkdir " << p << ": " << ec.message();
  return p;
}

std::string TempDir::write(const std::string& rel, const std::string& content) const {
  const std::string p = path_ + "/" + rel;
  // Missing parent folders are made first, so write("a/b/c.txt", ...) works in a fresh directory.
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
  EXPECT_TRUE(f.good()) << "write " << p;
  return p;
}

std::string TempDir::symlink(const std::string& target, const std::string& rel) const {
  const std::string p = path_ + "/" + rel;
  EXPECT_EQ(::symlink(target.c_str(), p.c_str()), 0) << "symlink " << p;
  return p;
}

}  // namespace orvem::testing
