// Batching of raw file events, driven by a clock of the test's own.
#include <gtest/gtest.h>

#include "modules/fs/watch.h"

namespace orvem::fs {
namespace {

using std::chrono::milliseconds;

// Feeds events at the given offsets (ms from the start, each naming `path_of(i)`) through the batch the
// way the watch thread does: wait at most wait_time(), then either an event or a timeout.
std::vector<std::vector<std::string>> run(const std::vector<int>& at_ms,
                                          const std::function<std::string(size_t)>& path_of) {
  ChangeBatch b;
  const SteadyTime t0{};
  SteadyTime now = t0;
  std::vector<std::vector<std::string>> emitted;
  size_t next = 0;
  while (next < at_ms.size() || b.is_open()) {
    const auto wait = b.wait_time(now);
    const SteadyTime event_at = next < at_ms.size() ? t0 + milliseconds(at_ms[next]) : SteadyTime::max();
    bool got = false;
    if (!wait || event_at <= now + *wait) {
      now = std::max(now, event_at);
      b.add(path_of(next), "/w", now);
      ++next;
      got = true;
    } else {
      now += *wait;
    }
    if (b.complete_after(got, now)) emitted.push_back(b.take());
  }
  return emitted;
}

TEST(ChangeBatch, OneChangeClosesAfterAQuietSpell) {
  auto out = run({0}, [](size_t) { return "/w/a"; });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], std::vector<std::string>{"/w/a"});
}

TEST(ChangeBatch, SteadyChangesGiveAboutOneBatchASecond) {
  // Thirty changes, one every 100 ms: never quiet for 150 ms, so only the 1 s span closes a batch.
  std::vector<int> at;
  for (int i = 0; i < 30; ++i) at.push_back(i * 100);
  auto out = run(at, [](size_t i) { return "/w/f" + std::to_string(i); });
  EXPECT_GE(out.size(), 3u);
  EXPECT_LE(out.size(), 4u);
  size_t total = 0;
  for (auto& b : out) total += b.size();
  EXPECT_EQ(total, 30u);
}

TEST(ChangeBatch, SamePathInABurstIsListedOnce) {
  std::vector<int> at;
  for (int i = 0; i < 50; ++i) at.push_back(i * 2);
  auto out = run(at, [](size_t) { return "/w/same"; });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], std::vector<std::string>{"/w/same"});
}

TEST(ChangeBatch, PausesSplitBursts) {
  auto out = run({0, 50, 400, 420}, [](size_t i) { return "/w/" + std::to_string(i); });
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (std::vector<std::string>{"/w/0", "/w/1"}));
}

TEST(ChangeBatch, AFloodIsBoundedByFallingBackToTheDirectory) {
  ChangeBatch b;
  const SteadyTime now{};
  for (size_t i = 0; i < ChangeBatch::kMaxPaths + 5000; ++i) b.add("/w/f" + std::to_string(i), "/w", now);
  auto paths = b.take();
  EXPECT_LE(paths.size(), ChangeBatch::kMaxPaths + 1);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/w"), paths.end());
  EXPECT_FALSE(b.is_open());
}

TEST(ChangeBatch, NameThatIsNotUtf8IsReportedByItsDirectory) {
  ChangeBatch b;
  b.add("/w/bad\xff", "/w", SteadyTime{});
  EXPECT_EQ(b.take(), std::vector<std::string>{"/w"});
}

TEST(WatchSkip, ExactNamesOnly) {
  for (const char* n : {"node_modules", ".git", "target", "__pycache__", ".terraform", "cmake-build-release"}) {
    EXPECT_TRUE(is_watch_skipped_name(n)) << n;
  }
  for (const char* n : {"Node_modules", "src", "targets", ""}) EXPECT_FALSE(is_watch_skipped_name(n)) << n;
}

}  // namespace
}  // namespace orvem::fs
