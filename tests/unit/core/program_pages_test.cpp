#include "core/program_pages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/file_read.h"

namespace orvem {
namespace {

// Resident kB of this program file's mappings with the given permissions.
size_t resident_kb(const char* perms) {
  const auto smaps = read_regular_file("/proc/self/smaps");
  if (!smaps) return 0;
  const auto here = reinterpret_cast<unsigned long>(&resident_kb);
  // The file of this function's mapping, by its inode.
  unsigned long long own_inode = 0;
  size_t pos = 0;
  while (pos < smaps->size()) {
    size_t nl = smaps->find('\n', pos);
    if (nl == std::string::npos) nl = smaps->size();
    unsigned long s = 0, e = 0, off = 0;
    unsigned long long inode = 0;
    char p[5] = {}, dev[32] = {};
    if (std::sscanf(smaps->c_str() + pos, "%lx-%lx %4s %lx %31s %llu", &s, &e, p, &off, dev, &inode) == 6 && s <= here &&
        here < e)
      own_inode = inode;
    pos = nl + 1;
  }
  size_t kb = 0;
  bool counting = false;
  pos = 0;
  while (pos < smaps->size()) {
    size_t nl = smaps->find('\n', pos);
    if (nl == std::string::npos) nl = smaps->size();
    unsigned long s = 0, e = 0, off = 0, rss = 0;
    unsigned long long inode = 0;
    char p[5] = {}, dev[32] = {};
    if (std::sscanf(smaps->c_str() + pos, "%lx-%lx %4s %lx %31s %llu", &s, &e, p, &off, dev, &inode) == 6) {
      counting = inode == own_inode && std::strcmp(p, perms) == 0;
    } else if (counting && std::sscanf(smaps->c_str() + pos, "Rss: %lu kB", &rss) == 1) {
      kb += rss;
    }
    pos = nl + 1;
  }
  return kb;
}

struct Shape {
  virtual ~Shape() = default;
  virtual int sides() const = 0;
};
struct Triangle : Shape {
  int sides() const override { return 3; }
};
struct Square : Shape {
  int sides() const override { return 4; }
};

// Pointers the loader writes at start (relocated constants, vtables): their pages are the process's own.
const char* const kNames[] = {"zero", "one", "two", "three"};
int twice(int v) { return 2 * v; }
int (*const kFunctions[])(int) = {&twice};

TEST(ProgramPages, UnmapsTheCodeAndKeepsWhatTheLoaderWrote) {
  const size_t code_before = resident_kb("r-xp");
  ASSERT_GT(code_before, 0u);
  const size_t released = release_program_file_pages();
  const size_t code_after = resident_kb("r-xp");
  EXPECT_GT(released, 0u);
  EXPECT_LT(code_after, code_before) << "the code's pages stayed mapped";

  // Everything still runs, and the relocated tables still point where they did.
  Triangle t;
  Square s;
  const Shape* shapes[] = {&t, &s};
  EXPECT_EQ(shapes[0]->sides() + shapes[1]->sides(), 7);
  EXPECT_STREQ(kNames[3], "three");
  EXPECT_EQ(kFunctions[0](21), 42);
  EXPECT_EQ(std::to_string(12345), "12345");
}

}  // namespace
}  // namespace orvem
