// Slots of memory shared with a page's process: what the other process can read through the file it
// is given, and what it cannot do to the memory the host writes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "host/shared_slots.h"

namespace orvem::host {
namespace {

// What the other process reads: `n` bytes at `offset` of the file it got.
std::string read_at(int fd, size_t offset, size_t n) {
  std::string out(n, '\0');
  const ssize_t got = ::pread(fd, out.data(), n, static_cast<off_t>(offset));
  out.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return out;
}

TEST(SharedSlotsTest, SlotsHoldTheirBytesUntilReleasedAndRefuseWhatDoesNotFit) {
  auto made = SharedSlots::create(4096, 2);
  ASSERT_TRUE(made) << made.error();
  SharedSlots& s = **made;
  const std::string a(4096, 'a');
  const std::string b = "second\0batch" + std::string(100, '\xff');
  const auto sa = s.put(a);
  const auto sb = s.put(b);
  ASSERT_TRUE(sa && sb);
  EXPECT_NE(*sa, *sb);
  EXPECT_FALSE(s.put("x")) << "both slots are taken";
  EXPECT_EQ(read_at(s.reader_fd(), s.offset(*sa), a.size()), a);
  EXPECT_EQ(read_at(s.reader_fd(), s.offset(*sb), b.size()), b);
  EXPECT_EQ(s.bytes(*sb), b);

  s.release(*sa);
  EXPECT_EQ(s.bytes(*sa), "");
  const auto sc = s.put("third");
  ASSERT_TRUE(sc);
  EXPECT_EQ(*sc, *sa) << "a released slot is used again";
  EXPECT_EQ(read_at(s.reader_fd(), s.offset(*sc), 5), "third");
  EXPECT_EQ(s.bytes(*sb), b) << "the other slot is untouched";

  s.release(*sb);
  EXPECT_FALSE(s.put(std::string(4097, 'z'))) << "larger than a slot";
}

TEST(SharedSlotsTest, TheOtherProcessCanNeitherWriteResizeNorMapTheMemoryWritable) {
  auto made = SharedSlots::create(4096, 2);
  ASSERT_TRUE(made) << made.error();
  const int fd = (*made)->reader_fd();
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_LT(::pwrite(fd, "x", 1, 0), 0);
  EXPECT_NE(::ftruncate(fd, 0), 0);
  EXPECT_EQ(::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  // Even with a writable file of its own the size stays: the file is sealed.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int rw = ::open(self.c_str(), O_RDWR);
  if (rw >= 0) {
    EXPECT_NE(::ftruncate(rw, 0), 0);
    EXPECT_NE(::ftruncate(rw, 1 << 20), 0);
    ::close(rw);
  }
  // Reading stays possible, mapped or not.
  void* ro = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(ro, MAP_FAILED);
  ::munmap(ro, 8192);
}

}  // namespace
}  // namespace orvem::host
