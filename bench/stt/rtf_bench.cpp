// Real-time factor of transcription (processing time / audio length; below 1 is faster than real
// time): our call (model load, inference, freeing, as stt_stop_and_transcribe does it) against
// whisper.cpp's command-line tool run as a process on the same model, audio, threads and decoding.
// The model is the tests' tiny one, so the figures compare the two paths' overheads, not accuracy.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/process.h"
#include "modules/stt/audio.h"
#include "modules/stt/transcribe.h"
#include "support/whisper_test_model.h"

using namespace orvem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSentence =
    "Open the project folder, list every file changed since yesterday, and show me the build log.";

// Runs espeak-ng with a 60 s timeout and reads its WAV output from stdout. The first 44 bytes are
// skipped as the header, and the rest is copied as 16-bit samples in host order; an odd trailing
// byte is dropped by the division. Any failure, or output of 44 bytes or fewer, yields an empty
// vector.
std::vector<int16_t> speak() {
  auto out = proc::run({.program = "espeak-ng", .args = {"--stdout", kSentence}, .stdout_mode = proc::Stdio::Pipe},
                       {.timeout = std::chrono::seconds(60)});
  if (!out || !out->status.success() || out->stdout_bytes.size() <= 44) return {};
  std::vector<int16_t> s((out->stdout_bytes.size() - 44) / 2);
  std::memcpy(s.data(), out->stdout_bytes.data() + 44, s.size() * 2);
  return s;
}

// These helpers write the value's bytes in host byte order.
void put32(std::ofstream& f, uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); }
void put16(std::ofstream& f, uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); }

// Writes a 44-byte PCM header: format 1, one channel, 16000 Hz, byte rate 32000 (16000 × 2), block
// align 2, 16 bits. For 1 s of audio, bytes is 32000 and the RIFF size is 32036.
bool write_wav16k(const std::string& path, const std::vector<float>& samples) {
  std::ofstream f(path, std::ios::binary);
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  f.write("RIFF", 4); put32(f, 36 + bytes); f.write("WAVEfmt ", 8); put32(f, 16); put16(f, 1); put16(f, 1);
  put32(f, 16000); put32(f, 32000); put16(f, 2); put16(f, 16); f.write("data", 4); put32(f, bytes);
  // Each sample is clamped to [-1, 1] and scaled by 32767, so 0.5 becomes 16383 and -1 becomes
  // -32767. The cast through int16_t keeps the two's-complement bit pattern.
  for (float x : samples) put16(f, static_cast<uint16_t>(static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f)));
  return static_cast<bool>(f);
}

// For an even count this takes the upper middle value; with four runs, that is index 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A missing argument gives 5 runs. A non-numeric or non-positive one is raised to 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char tmpl[] = "/tmp/orvem-bench-stt-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl, model = dir + "/ggml-tiny.bin", wav = dir + "/speech16k.wav";
  std::string self = argv[0];
  // The command-line tool is looked for beside this executable. For "bench/rtf", that is
  // "bench/bench_stt_whisper_cli"; with no slash in argv[0], npos + 1 wraps to 0 and the bare name
  // is used.
  const std::string cli = self.substr(0, self.find_last_of('/') + 1) + "bench_stt_whisper_cli";

  if (!testing::write_whisper_test_model(model)) return std::fprintf(stderr, "cannot write the model\n"), 1;
  const auto spoken = speak();
  if (spoken.empty()) return std::fprintf(stderr, "espeak-ng gave no speech\n"), 1;
  std::vector<float> mono;
  stt::append_samples_i16(mono, spoken, 1);
  const auto t0 = Clock::now();
  // The speech is taken as 22050 Hz, the rate the final report states. Resampling is timed on its
  // own so it stays out of both transcription timings.
  const auto at16k = stt::resample_to_16k(mono, 22050);
  const double resample_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!write_wav16k(wav, at16k)) return 1;
  // Audio length is the sample count over 16000; for example, 80000 samples give 5 s.
  const double audio_s = static_cast<double>(at16k.size()) / 16000.0;
  // The same thread count is passed to the tool with -t, so both paths run inference on equal
  // threads.
  const int threads = stt::whisper_thread_count();

  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    // Each run of ours includes the model load and freeing, matching the tool, which loads the
    // model in its own process every run.
    auto r = stt::transcribe_samples(model, at16k, "en");
    ours.push_back(std::chrono::duration<double>(Clock::now() - a).count());
    if (!r) return std::fprintf(stderr, "ours failed: %s\n", r.error().c_str()), 1;

    const auto b = Clock::now();
    auto c = proc::run({.program = cli,
                        .args = {"-m", model, "-f", wav, "-t", std::to_string(threads), "-bs", "1", "-bo", "1", "-l",
                                 "en", "-nt", "-np", "-ng", "-nfa"}},
                       {.timeout = std::chrono::minutes(5)});
    theirs.push_back(std::chrono::duration<double>(Clock::now() - b).count());
    if (!c || !c->status.success()) return std::fprintf(stderr, "%s failed\n", cli.c_str()), 1;
  }
  std::printf("audio %.2f s of espeak-ng speech (22050 Hz -> 16 kHz, resampled in %.2f ms), %d threads, %d runs\n",
              audio_s, resample_ms, threads, runs);
  // The real-time factor is the median time over the audio length: 0.5 s for 5 s of audio gives
  // 0.1.
  std::printf("ours (load + infer + free, in process): median %.3f s, real-time factor %.4f\n", median(ours),
              median(ours) / audio_s);
  std::printf("whisper.cpp command-line tool (process): median %.3f s, real-time factor %.4f\n", median(theirs),
              median(theirs) / audio_s);
  ::unlink(model.c_str());
  ::unlink(wav.c_str());
  ::rmdir(dir.c_str());
  return 0;
}
