// The bounded job log and the UTF-8 joiner, fed pieces of every size.
#include <gtest/gtest.h>

#include "core/text.h"
#include "modules/shell/background.h"

namespace orvem::shell {
namespace {

std::string pattern(size_t n, size_t from = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (from + i) % 26);
  return s;
}

TEST(JobLog, KeepsTheNewestBytesAcrossWrapsAndGrowth) {
  // Fed in pieces of every size from 1 to 11 against a reference string, with a cap that makes the
  // ring wrap and grow.
  for (size_t piece = 1; piece <= 11; ++piece) {
    JobLog log(10);
    std::string all;
    for (size_t i = 0; i < 40; i += piece) {
      const std::string p = pattern(piece, i);
      log.append(p);
      all += p;
      const std::string kept = all.substr(all.size() > 10 ? all.size() - 10 : 0);
      ASSERT_EQ(log.copy_since(std::nullopt), kept) << "piece " << piece << " at " << i;
      ASSERT_EQ(log.total(), all.size());
      ASSERT_EQ(log.dropped(), all.size() - kept.size());
    }
  }
}

TEST(JobLog, OffsetsSelectTheNewPart) {
  JobLog log(8);
  log.append("abcdefghij");  // one piece larger than the cap: "cdefghij" kept
  EXPECT_EQ(log.dropped(), 2u);
  EXPECT_EQ(log.total(), 10u);
  const std::pair<std::optional<uint64_t>, std::string> cases[] = {
      {std::nullopt, "cdefghij"}, {0, "cdefghij"}, {2, "cdefghij"}, {3, "defghij"},
      {9, "j"},                   {10, ""},        {100, ""},
  };
  for (const auto& [since, want] : cases) EXPECT_EQ(log.copy_since(since), want) << since.value_or(999);
}

TEST(JobLog, StartsSmallAndGrowsOnlyToTheCap) {
  JobLog log;
  EXPECT_EQ(log.capacity(), JobLog::kInitialCapacity);
  log.append(pattern(100000));
  EXPECT_GE(log.capacity(), 100000u);
  for (int i = 0; i < 60; ++i) log.append(pattern(100000));
  EXPECT_EQ(log.capacity(), JobLog::kCap);
  EXPECT_EQ(log.kept(), JobLog::kCap);
  EXPECT_EQ(log.dropped(), 6100000u - JobLog::kCap);
}

TEST(Utf8ChunkJoiner, NeverSplitsACharacterWhateverThePieces) {
  const std::string text = "aé€😀b\xFF\xC3(z";  // invalid bytes pass through unchanged
  for (size_t cut1 = 0; cut1 <= text.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= text.size(); ++cut2) {
      Utf8ChunkJoiner j;
      std::string joined;
      for (auto piece : {text.substr(0, cut1), text.substr(cut1, cut2 - cut1), text.substr(cut2)}) {
        const std::string out = j.feed(piece);
        // Each piece that goes out decodes on its own exactly as its bytes do inside the whole text.
        ASSERT_EQ(out.size(), orvem::text::utf8_complete_prefix(out)) << cut1 << "," << cut2;
        joined += out;
      }
      joined += j.finish();
      ASSERT_EQ(joined, text);
    }
  }
  Utf8ChunkJoiner j;
  EXPECT_EQ(j.feed("x\xE2\x82"), "x");
  EXPECT_EQ(j.finish(), "\xE2\x82");  // the end of the stream lets a cut character go
}

}  // namespace
}  // namespace orvem::shell
