// The output queue: nothing pushed is lost, and the reader is told to stop at the cap and woken once
// there is room again.
#include "modules/pty/output_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace orvem::pty {
namespace {

TEST(PtyOutputQueue, PastTheCapNothingIsLostAndTheReaderIsToldToWait) {
  int wakes = 0;
  PtyOutputQueue q([&] { ++wakes; });
  std::string pushed;
  for (int i = 0; q.has_room(); ++i) {
    const std::string chunk = std::to_string(i) + std::string(16381, static_cast<char>('a' + i % 26)) + "\r\n";
    q.push(chunk);
    pushed += chunk;
  }
  EXPECT_GE(q.size(), OUTPUT_QUEUE_CAP);
  EXPECT_LT(q.size(), OUTPUT_QUEUE_CAP + 16384);
  // A read made before the reader asked still goes in whole.
  q.push("tail");
  pushed += "tail";
  EXPECT_FALSE(q.has_room());
  // Taking a little that leaves the queue full wakes nobody; under the cap, the reader once.
  std::string got = q.take(10);
  EXPECT_EQ(wakes, 0);
  while (q.size() >= OUTPUT_QUEUE_CAP) got += q.take(1000);
  EXPECT_EQ(wakes, 1);
  got += q.take(123457);
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(q.has_room());
  got += q.take();
  EXPECT_EQ(got, pushed);
  EXPECT_EQ(q.most_queued(), pushed.size());
  EXPECT_EQ(q.size(), 0u);
}

TEST(PtyOutputQueue, TakingAPieceLeavesTheRestInOrder) {
  PtyOutputQueue q;
  q.push("abcdefghij");
  EXPECT_EQ(q.take(4), "abcd");
  EXPECT_EQ(q.size(), 6u);
  q.push("k");
  EXPECT_EQ(q.take(100), "efghijk");
  EXPECT_EQ(q.take(4), "");
  // Across the queue's own pieces.
  std::string all;
  for (int i = 0; i < 100; ++i) {
    const std::string chunk(9999, static_cast<char>('0' + i % 10));
    q.push(chunk);
    all += chunk;
  }
  std::string got;
  for (size_t n : {1u, 262144u, 3u, 500000u, 70000u}) got += q.take(n);
  got += q.take();
  EXPECT_EQ(got, all);
}

TEST(PtyOutputQueue, AnInterruptOrAnAbandonedQueueWakesAWaitingReader) {
  int wakes = 0;
  PtyOutputQueue q([&] { ++wakes; });
  q.push(std::string(OUTPUT_QUEUE_CAP, 'y'));
  ASSERT_FALSE(q.has_room());
  EXPECT_EQ(q.skip_backlog(), OUTPUT_QUEUE_CAP);
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(q.has_room());
  EXPECT_EQ(q.take(), INTERRUPT_NOTICE);

  // Once nobody takes output, the reader never waits again and nothing piles up.
  q.push(std::string(OUTPUT_QUEUE_CAP, 'z'));
  ASSERT_FALSE(q.has_room());
  q.abandon();
  EXPECT_EQ(wakes, 2);
  q.push(std::string(OUTPUT_QUEUE_CAP, 'z'));
  EXPECT_TRUE(q.has_room());
  EXPECT_EQ(q.size(), 0u);
}

}  // namespace
}  // namespace orvem::pty
