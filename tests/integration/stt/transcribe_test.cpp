// Recognition with the real whisper library and a tiny model made by the tests (the real models
// cannot be downloaded here): it decodes " Hello" whatever it hears, which proves the loading, the
// parameters, the inference, the reading of segments and the freeing, not the model's accuracy.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "core/process.h"
#include "fixture.h"
#include "modules/stt/capture.h"
#include "modules/stt/transcribe.h"
#include "pulse_server.h"
#include "support/whisper_test_model.h"

namespace orvem::stt::testing {
namespace {

class SttTranscribe : public SttFixture {
 protected:
  void TearDown() override { ::unsetenv("PULSE_SERVER"); }
  void install_test_model(const std::string& name) {
    ::mkdir((data.path() + "/dev.orvem.test").c_str(), 0700);
    ::mkdir((data.path() + "/dev.orvem.test/models").c_str(), 0700);
    ::mkdir(models_dir().c_str(), 0700);
    ASSERT_TRUE(orvem::testing::write_whisper_test_model(model_file(name)));
  }
  // "hello" spoken by espeak-ng, as 16-bit mono samples at 22,050 Hz.
  static std::vector<int16_t> spoken_hello() {
    auto out = proc::run({.program = "espeak-ng", .args = {"--stdout", "hello"}},
                            {.timeout = std::chrono::seconds(30)});
    if (!out || !out->status.success() || out->stdout_bytes.size() <= 44) return {};
    const auto& wav = out->stdout_bytes;
    std::vector<int16_t> samples((wav.size() - 44) / 2);
    std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
    return samples;
  }
};

TEST_F(SttTranscribe, SpeechFromTheDefaultSourceIsTranscribedWithTheTestModel) {
  install_test_model("tiny");
  auto speech = spoken_hello();
  ASSERT_GT(speech.size(), 4000u) << "espeak-ng gave no speech";
  PulseServer pa(22050, 1);
  ASSERT_TRUE(pa.ready()) << "the private pulseaudio did not start";
  ::setenv("PULSE_SERVER", pa.server().c_str(), 1);

  EXPECT_EQ(ok("stt_start_recording"), nullptr);
  ASSERT_TRUE(pa.feed(speech));
  ASSERT_TRUE(caller.webview().wait_until([&] {
    std::lock_guard slot(state().slot_mu);
    std::lock_guard lock(state().recording->buffer->mu);
    return state().recording->buffer->samples.size() >= speech.size();
  }));
  EXPECT_EQ(ok("stt_stop_and_transcribe", {{"model", "tiny"}, {"language", "en-US"}}), "Hello");
  EXPECT_EQ(error("stt_stop_and_transcribe", {{"model", "tiny"}}), "not recording");
}

TEST_F(SttTranscribe, TheModelIsLoadedAndFreedOnEveryCallAndACutCopyFailsCleanly) {
  const std::string path = data.path() + "/model.bin";
  ASSERT_TRUE(orvem::testing::write_whisper_test_model(path));
  const std::vector<float> silence(16000, 0.0f);
  for (const char* lang : {"auto", "en", "pt"}) {
    auto text = transcribe_samples(path, silence, lang);
    ASSERT_TRUE(text) << lang << ": " << text.error();
    EXPECT_EQ(*text, "Hello") << lang;
  }
  // Cut in the middle of its weights: the loader refuses it and nothing crashes.
  const auto bytes = orvem::testing::whisper_test_model();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
  auto cut = transcribe_samples(path, silence, "en");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "load model: Failed to create a new whisper context.");
}

}  // namespace
}  // namespace orvem::stt::testing
