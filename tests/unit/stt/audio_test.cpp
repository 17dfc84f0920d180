/*
 * Checks the speech-to-text input path: integer samples scaled onto -1 to 1, interleaved channels
 * averaged into mono and appended to an existing buffer, linear resampling to 16 kHz, the language
 * argument reduced to its base code, and the thread count taken from the process's CPU affinity.
 * Each test feeds fixed values and compares exact results, so a change in scaling, rounding or
 * order shows at once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modules/stt/audio.h"
#include "modules/stt/transcribe.h"

namespace orvem::stt {
namespace {

TEST(SttSamples, IntegerSamplesMapOntoMinusOneToOne) {
  struct Case {
    int16_t i16;
    float want;
  };
  // Signed samples divide by 32768, so -32768 gives exactly -1 and 32767 stays just under 1.
  for (auto c : {Case{-32768, -1.0f}, Case{16384, 0.5f}, Case{0, 0.0f}, Case{32767, 32767.0f / 32768.0f}}) {
    EXPECT_EQ(sample_from_i16(c.i16), c.want) << c.i16;
  }
  struct UCase {
    uint16_t u16;
    float want;
  };
  // Unsigned samples are shifted down by 32768 first, so 0 maps to -1 and 32768 to 0.
  for (auto c : {UCase{0, -1.0f}, UCase{32768, 0.0f}, UCase{65535, 32767.0f / 32768.0f}}) {
    EXPECT_EQ(sample_from_u16(c.u16), c.want) << c.u16;
  }
}

TEST(SttSamples, MixDownAveragesFramesAndATrailingPartialFrame) {
  struct Case {
    const char* name;
    std::vector<float> block;
    uint32_t channels;
    std::vector<float> want;
  };
  // A trailing partial frame is averaged over the samples it has: (0.2 + 0.4) / 2 = 0.3 for the
  // two-sample rest of three channels, and a lone 0.5 stays 0.5.
  const Case cases[] = {
      {"mono is taken as is", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
      {"stereo with a lone last sample", {0.2f, 0.4f, -1.0f, 1.0f, 0.5f}, 2, {0.3f, 0.0f, 0.5f}},
      {"three channels, partial frame of two", {0.3f, 0.3f, 0.6f, 0.2f, 0.4f}, 3, {0.4f, 0.3f}},
      {"empty block", {}, 2, {}},
  };
  for (const auto& c : cases) {
    // The 9 in front proves samples are appended, not written over the buffer.
    std::vector<float> out = {9.0f};  // appended after what is there
    append_samples_f32(out, c.block, c.channels);
    ASSERT_EQ(out.size(), c.want.size() + 1) << c.name;
    EXPECT_EQ(out[0], 9.0f);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_FLOAT_EQ(out[i + 1], c.want[i]) << c.name << " at " << i;
  }
  std::vector<float> out;
  const int16_t stereo[] = {-32768, 16384, 16384, 16384};
  append_samples_i16(out, stereo, 2);
  // (-1 + 0.5) / 2 = -0.25 and (0.5 + 0.5) / 2 = 0.5.
  EXPECT_EQ(out, (std::vector<float>{-0.25f, 0.5f}));
}

TEST(SttResample, SixteenKilohertzIsUntouched) {
  const std::vector<float> in = {0.5f, -0.25f, 0.125f};
  EXPECT_EQ(resample_to_16k(in, 16000), in);
}

TEST(SttResample, InterpolatesLinearlyAndRoundsTheLength) {
  // 8 kHz doubles: every second sample is halfway; the last repeats the end.
  EXPECT_EQ(resample_to_16k(std::vector<float>{0.0f, 1.0f, -1.0f}, 8000),
            (std::vector<float>{0.0f, 0.5f, 1.0f, 0.0f, -1.0f, -1.0f}));
  // 48 kHz takes every third sample.
  EXPECT_EQ(resample_to_16k(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}, 48000), (std::vector<float>{1, 4, 7}));
  struct Case {
    size_t n;
    uint32_t rate;
    size_t want;
  };
  // Lengths r * n, nearest integer with halves away from zero.
  for (auto c : {Case{3, 32000, 2}, Case{1, 32000, 1}, Case{5, 48000, 2}, Case{44100, 44100, 16000},
                 Case{1, 48000, 0}, Case{7, 22050, 5}}) {
    // For example 7 samples at 22050 Hz give 7 × 16000 / 22050 ≈ 5.08, so 5; 3 at 32000 give
    // exactly 1.5, rounded up to 2; 1 at 48000 gives 0.33, so none.
    EXPECT_EQ(resample_to_16k(std::vector<float>(c.n, 0.25f), c.rate).size(), c.want) << c.n << " @ " << c.rate;
  }
  // A rate of zero yields no samples.
  EXPECT_TRUE(resample_to_16k(std::vector<float>{1.0f}, 0).empty());
}

TEST(SttLanguage, RegionFormsUseTheLanguageAndUnknownOnesAreRefused) {
  struct Case {
    std::optional<std::string_view> in;
    const char* want;  // nullptr: refused
  };
  // Region forms are cut at - or _ and lowercased; an empty language before the separator is
  // refused, and the error quotes the input as given.
  const Case cases[] = {
      {std::nullopt, "auto"}, {"", "auto"},     {"auto", "auto"},   {"en", "en"},
      {"en-US", "en"},        {"pt_BR", "pt"},  {"DE", "de"},       {"xx", nullptr},
      {"-US", nullptr},       {"klingon", nullptr},
  };
  for (const auto& c : cases) {
    auto r = whisper_language(c.in);
    if (c.want) {
      ASSERT_TRUE(r) << (c.in ? *c.in : "none") << ": " << r.error();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << *c.in;
      EXPECT_EQ(r.error(), "unsupported language: " + std::string(*c.in));
    }
  }
}

TEST(SttThreads, UsesTheCpusThisProcessMayRunOnWithinOneToEight) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  // The count follows the affinity mask rather than the machine's CPUs, clamped to 1 through 8.
  EXPECT_EQ(whisper_thread_count(), std::clamp(CPU_COUNT(&set), 1, 8));
}

}  // namespace
}  // namespace orvem::stt
