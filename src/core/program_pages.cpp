/*
 * Finds the file mapping that holds this function's code in /proc/self/smaps, then drops with
 * MADV_DONTNEED the resident pages of each read-only private mapping of that same file (matched by
 * device and inode) that holds no anonymous pages. The first pass over the smaps text picks the
 * file. The second pass decides each mapping once its fields are read. The result is the number of
 * bytes released, or 0 when smaps cannot be read or the file is not found.
 */
#include "core/program_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file_read.h"

namespace orvem {

namespace {

struct Mapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  char perms[5] = {};
  unsigned long long inode = 0;
  std::string device;
};

// "start-end perms offset dev inode [path]"
bool parse_head(const std::string& line, Mapping& m) {
  unsigned long start = 0, end = 0, offset = 0;
  unsigned long long inode = 0;
  char perms[5] = {}, device[32] = {};
  if (std::sscanf(line.c_str(), "%lx-%lx %4s %lx %31s %llu", &start, &end, perms, &offset, device, &inode) != 6) return false;
  m.start = start;
  m.end = end;
  std::memcpy(m.perms, perms, sizeof perms);
  m.inode = inode;
  m.device = device;
  return true;
}

// Header lines begin with lowercase hex before a dash, while field lines such as "Size:" or
// "Anonymous:" fail at their first capital letter.
bool is_head(const std::string& line) {
  const size_t dash = line.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  for (size_t i = 0; i < dash; ++i) {
    const char c = line[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void release(const Mapping& m, size_t& released) {
  if (m.end <= m.start) return;
  if (::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0) released += m.end - m.start;
}

}  // namespace

size_t release_program_file_pages() {
  const auto smaps = read_regular_file("/proc/self/smaps");
  if (!smaps) return 0;
  // The program file is whatever maps this function's code.
  const auto here = reinterpret_cast<uintptr_t>(&release_program_file_pages);
  Mapping own;
  bool found = false;
  for (size_t pos = 0; pos < smaps->size() && !found;) {
    size_t nl = smaps->find('\n', pos);
    if (nl == std::string::npos) nl = smaps->size();
    const std::string line = smaps->substr(pos, nl - pos);
    pos = nl + 1;
    Mapping m;
    if (is_head(line) && parse_head(line, m) && m.start <= here && here < m.end && m.inode != 0) {
      own = m;
      found = true;
    }
  }
  if (!found) return 0;

  size_t released = 0;
  Mapping current;
  bool candidate = false;
  bool own_pages = false;
  // The decision for a mapping is made at the next header. The extra round with pos equal to the
  // size makes end true, which flushes the last mapping.
  for (size_t pos = 0; pos <= smaps->size();) {
    size_t nl = smaps->find('\n', pos);
    if (nl == std::string::npos) nl = smaps->size();
    const std::string line = smaps->substr(pos, nl - pos);
    pos = nl + 1;
    const bool end = pos > smaps->size();
    Mapping m;
    if (end || (is_head(line) && parse_head(line, m))) {
      if (candidate && !own_pages) release(current, released);
      if (end) break;
      current = m;
      // Read-only and private: never written through this mapping.
      candidate = m.inode == own.inode && m.device == own.device && m.perms[1] == '-' && m.perms[3] == 'p';
      own_pages = false;
      continue;
    }
    unsigned long kb = 0;
    // A line such as "Anonymous: 8 kB" means private copies were written into this mapping, and
    // dropping them would lose those copies, so the mapping is kept.
    if (candidate && std::sscanf(line.c_str(), "Anonymous: %lu kB", &kb) == 1 && kb > 0) own_pages = true;
  }
  return released;
}

}  // namespace orvem
