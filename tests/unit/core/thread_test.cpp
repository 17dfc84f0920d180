/*
 * Checks how threads are named at the OS level. os_thread_name shortens a requested name to at
 * most 15 bytes and never splits a UTF-8 character. NamedThread::spawn applies that name, so the
 * running thread sees it through pthread_getname_np.
 */
#include "core/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace orvem {
namespace {

TEST(OsThreadName, CutTo15BytesNeverInsideACharacter) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"main", "main"},
      {"", ""},
      {"exactly15-bytes", "exactly15-bytes"},
      {"sixteen-bytes-xx", "sixteen-bytes-x"},
      {"orvem-pty-reader-17", "orvem-pty-reade"},
      {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},                   // é would straddle byte 15
      {"abcdefghijklm\xC3\xA9z", "abcdefghijklm\xC3\xA9"},            // é ends at byte 15: kept
      {"abcdefghijklm\xF0\x9F\x98\x80", "abcdefghijklm"},              // 4-byte character cut
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
       "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},  // 18 bytes of euro signs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = os_thread_name(c.in);
    EXPECT_EQ(got, c.out);
    // Every result must fit the 15-byte limit, not only the ones that were cut.
    EXPECT_LE(got.size(), 15u);
  }
}

TEST(NamedThread, RunsWithItsOsName) {
  std::string seen;
  // The lambda writes seen by reference, and seen is read only after join().
  auto t = NamedThread::spawn("orvem-long-thread-name", 128 * 1024, [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  });
  ASSERT_TRUE(t.ok()) << t.error();
  t->join();
  EXPECT_FALSE(t->joinable());
  // The 22-byte request comes back as its first 15 bytes, all of them ASCII.
  EXPECT_EQ(seen, "orvem-long-thre");
}

}  // namespace
}  // namespace orvem
