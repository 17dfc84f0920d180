/*
 * Drives the recording commands against a private PulseAudio server whose pipe source the test
 * feeds with known samples, then reads the shared recording state directly. Each test builds a
 * PulseServer with a chosen rate and channel count and points PULSE_SERVER at it through use();
 * TearDown clears the variable so a later test cannot reach a stopped server. captured() reads the
 * sample buffer under the slot mutex first and the buffer's own mutex second, and wait_captured
 * polls it through the fake webview until enough mono samples have arrived.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "fixture.h"
#include "modules/stt/capture.h"
#include "pulse_server.h"

namespace orvem::stt::testing {
namespace {

class SttCapture : public SttFixture {
 protected:
  void use(PulseServer& pa) {
    ASSERT_TRUE(pa.ready()) << "the private pulseaudio did not start";
    ::setenv("PULSE_SERVER", pa.server().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("PULSE_SERVER"); }

  // The mono samples captured so far by the running recording.
  size_t captured() {
    // Holding slot_mu while the buffer is read keeps the recording pointer from being dropped
    // mid-read; with no recording the count is 0 rather than a failure.
    std::lock_guard slot(state().slot_mu);
    if (!state().recording) return 0;
    std::lock_guard lock(state().recording->buffer->mu);
    return state().recording->buffer->samples.size();
  }
  bool wait_captured(size_t n) {
    return caller.webview().wait_until([&] { return captured() >= n; });
  }
  // The three mkdir calls build data/dev.orvem.test/models/stt one level at a time, and errors for
  // folders that already exist are ignored; the file then holds exactly the given bytes.
  void install_model(const std::string& name, const std::string& bytes) {
    ::mkdir((data.path() + "/dev.orvem.test").c_str(), 0700);
    ::mkdir((data.path() + "/dev.orvem.test/models").c_str(), 0700);
    ::mkdir(models_dir().c_str(), 0700);
    std::ofstream(model_file(name), std::ios::binary) << bytes;
  }
};

TEST_F(SttCapture, StereoSourceIsMixedDownExactlyAtItsOwnRate) {
  PulseServer pa(22050, 2);
  use(pa);
  // A second start while one recording runs is refused without disturbing the first.
  EXPECT_EQ(ok("stt_start_recording"), nullptr);
  EXPECT_EQ(error("stt_start_recording"), "already recording");
  {
    std::lock_guard slot(state().slot_mu);
    ASSERT_TRUE(state().recording);
    // The recording keeps the source's own rate, 22050, rather than a fixed one.
    EXPECT_EQ(state().recording->rate, 22050u);
  }
  // Frames whose means are exact in binary: (L + R) / 2 / 32768.
  const std::vector<int16_t> frames = {16384, 16384, -32768, 0, 8192, -8192, 32767, 32767, -16384, 0};
  const std::vector<float> want = {0.5f, -0.5f, 0.0f, 32767.0f / 32768.0f, -0.25f};
  std::vector<int16_t> stream;
  // 400 repetitions of 10 values give 4000 interleaved values, that is 2000 stereo frames, so 2000
  // mono samples are awaited and checked.
  for (int rep = 0; rep < 400; ++rep) stream.insert(stream.end(), frames.begin(), frames.end());
  ASSERT_TRUE(pa.feed(stream));
  ASSERT_TRUE(wait_captured(stream.size() / 2));

  // Taking the recording out of the state and stopping it leaves the buffer readable through rec.
  auto rec = take_recording(state());
  ASSERT_TRUE(rec);
  stop_recording(*rec);
  const auto& got = rec->buffer->samples;
  ASSERT_EQ(got.size(), stream.size() / 2);
  // Exact float comparison holds because each mean is exact in binary; for example (8192 + -8192)
  // / 2 / 32768 is 0, and i % 5 picks the frame's place in the repeated pattern.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i % want.size()]) << "sample " << i;
  // The missing model is reported even though no recording is left, so the model check comes
  // before the recording check.
  EXPECT_EQ(error("stt_stop_and_transcribe", {{"model", "tiny"}}),
            "model 'tiny' is not installed \u2014 download it first");
}

TEST_F(SttCapture, CancelDiscardsAndStopAfterCancelIsNotRecording) {
  PulseServer pa(16000, 1);
  use(pa);
  install_model("tiny", "lmgg");
  // Cancelling while idle still succeeds.
  EXPECT_EQ(ok("stt_cancel_recording"), nullptr);  // idle
  EXPECT_EQ(ok("stt_start_recording"), nullptr);
  ASSERT_TRUE(pa.feed(std::vector<int16_t>(1600, 1000)));
  ASSERT_TRUE(wait_captured(1600));
  EXPECT_EQ(ok("stt_cancel_recording"), nullptr);
  // After a cancel, stop finds an installed model but no recording.
  EXPECT_EQ(error("stt_stop_and_transcribe", {{"model", "tiny"}}), "not recording");
  // A new recording starts afresh on the same device.
  EXPECT_EQ(ok("stt_start_recording"), nullptr);
  // Nothing has been fed since, so the new recording's buffer starts empty.
  EXPECT_EQ(captured(), 0u);
  EXPECT_EQ(ok("stt_cancel_recording"), nullptr);
}

TEST_F(SttCapture, ABrokenModelFileGivesALoadErrorAndEndsTheRecording) {
  PulseServer pa(48000, 1);
  use(pa);
  // The whisper header followed by nothing: the loader must refuse it, not crash.
  install_model("base", std::string("lmgg\x00\x01\x00\x00", 8));
  EXPECT_EQ(ok("stt_start_recording"), nullptr);
  // The unknown language is refused before the model is loaded and leaves the recording running,
  // which the later load error shows.
  EXPECT_EQ(error("stt_stop_and_transcribe", {{"model", "base"}, {"language", "tlh"}}), "unsupported language: tlh");
  ASSERT_TRUE(pa.feed(std::vector<int16_t>(4800, 2000)));
  ASSERT_TRUE(wait_captured(4800));
  EXPECT_EQ(error("stt_stop_and_transcribe", {{"model", "base"}, {"language", "en-GB"}}),
            "load model: Failed to create a new whisper context.");
  // The failed load also ended the recording.
  EXPECT_EQ(error("stt_stop_and_transcribe", {{"model", "base"}}), "not recording");
}

TEST_F(SttCapture, NothingCapturedIsReported) {
  PulseServer pa(16000, 1);
  use(pa);
  install_model("small", "lmgg");
  EXPECT_EQ(ok("stt_start_recording"), nullptr);
  // Stopping before any sample arrives gives this error rather than an empty transcript.
  EXPECT_EQ(error("stt_stop_and_transcribe", {{"model", "small"}}), "no audio captured");
}

// No server listens on this socket path, yet cancelling afterwards still succeeds.
TEST_F(SttCapture, NoServerOrOnlyAMonitorMeansNoInputDevice) {
  ::setenv("PULSE_SERVER", ("unix:" + data.path() + "/nobody-here").c_str(), 1);
  EXPECT_EQ(error("stt_start_recording"), "no default input device");
  EXPECT_EQ(ok("stt_cancel_recording"), nullptr);

  PulseServer pa(16000, 2);
  use(pa);
  // The null sink's monitor as the default source counts as no input; switching back to the pipe
  // source lets recording start.
  ASSERT_TRUE(pa.pactl({"set-default-source", "out.monitor"}));
  EXPECT_EQ(error("stt_start_recording"), "no default input device");
  ASSERT_TRUE(pa.pactl({"set-default-source", "testmic"}));
  EXPECT_EQ(ok("stt_start_recording"), nullptr);
}

}  // namespace
}  // namespace orvem::stt::testing
