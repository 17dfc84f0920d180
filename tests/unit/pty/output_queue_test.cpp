// The capped output queue.
#include "modules/pty/output_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace orvem::pty {
namespace {

TEST(PtyOutputQueue, NeverExceedsTheCapAndKeepsTheNewestChunk) {
  PtyOutputQueue q;
  const std::string chunk(16384, 'x');
  uint64_t dropped = 0;
  size_t pushed = 0;
  for (int i = 0; i < 1000; ++i) {
    dropped += q.push(chunk);
    pushed += chunk.size();
    ASSERT_LE(q.size(), OUTPUT_QUEUE_CAP);
  }
  q.push("tail");
  const std::string got = q.take();
  EXPECT_TRUE(got.starts_with(BACKPRESSURE_NOTICE));
  EXPECT_TRUE(got.ends_with("tail"));
  // Every byte pushed is either still queued or counted as dropped (the count also holds the notices
  // that earlier overflows queued).
  EXPECT_GE(dropped + got.size() - BACKPRESSURE_NOTICE.size(), pushed + 4);
  EXPECT_EQ((dropped + got.size() - BACKPRESSURE_NOTICE.size() - pushed - 4) % BACKPRESSURE_NOTICE.size(), 0u);
  EXPECT_EQ(q.size(), 0u);
}

TEST(PtyOutputQueue, ExactlyAtTheCapIsAllowed) {
  PtyOutputQueue q;
  EXPECT_EQ(q.push(std::string(OUTPUT_QUEUE_CAP - 1, 'a')), 0u);
  EXPECT_EQ(q.push("b"), 0u);
  EXPECT_EQ(q.size(), OUTPUT_QUEUE_CAP);
  EXPECT_EQ(q.push("c"), OUTPUT_QUEUE_CAP);
  EXPECT_EQ(q.take(), std::string(BACKPRESSURE_NOTICE) + "c");
}

TEST(PtyOutputQueue, TakingAPieceLeavesTheRestInOrder) {
  PtyOutputQueue q;
  q.push("abcdefghij");
  EXPECT_EQ(q.take(4), "abcd");
  EXPECT_EQ(q.size(), 6u);
  q.push("k");
  EXPECT_EQ(q.take(100), "efghijk");
  EXPECT_EQ(q.take(4), "");
  // The rest still counts against the cap.
  q.push(std::string(OUTPUT_QUEUE_CAP, 'x'));
  EXPECT_EQ(q.take(10), std::string(10, 'x'));
  EXPECT_EQ(q.push("0123456789"), 0u);
  EXPECT_EQ(q.push("y"), OUTPUT_QUEUE_CAP);
  EXPECT_TRUE(q.take() == std::string(BACKPRESSURE_NOTICE) + "y");
}

}  // namespace
}  // namespace orvem::pty
