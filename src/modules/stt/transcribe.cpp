/*
 * Turns the current recording into text through the recogniser module. stt_stop_and_transcribe
 * resolves the model file, then on a blocking task opens the recogniser and checks the language.
 * Only after both succeed does it take the recording from SttState, resample it to 16 kHz and pass
 * it to a second blocking task that calls transcribe_samples. Every failure reaches `done` as an
 * error, and a task that threw is reported with the "transcription task failed" prefix.
 */
#include "modules/stt/transcribe.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/text.h"
#include "modules/stt/audio.h"
#include "modules/stt/capture.h"
#include "modules/stt/models.h"
#include "modules/stt/recogniser.h"

namespace orvem::stt {

namespace {

bool valid_utf8(std::string_view s) { return text::is_valid_utf8(s); }

}  // namespace

Result<std::string> whisper_language(std::optional<std::string_view> language) {
  // None, empty and "auto" all give "auto" without opening the recogniser.
  if (!language || language->empty() || *language == "auto") return std::string("auto");
  auto rec = recogniser();
  if (!rec) return std::move(rec).take_error();
  std::string lang(*language);
  // "en-US", "pt_BR": the language is the part before the region.
  if (auto cut = lang.find_first_of("-_"); cut != std::string::npos) lang.resize(cut);
  // Lower-cased after the region is cut, so "PT_br" becomes "pt". "-US" leaves nothing and is
  // refused, with the caller's original text in the message.
  for (auto& ch : lang) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lang.empty() || (*rec)->language_id(lang.c_str()) < 0) {
    return err("unsupported language: " + std::string(*language));
  }
  return lang;
}

int whisper_thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the CPUs in this process's affinity mask: 16 allowed CPUs give 8, 3 give 3, and a
  // failed query gives 4.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 4;
  const int n = CPU_COUNT(&set);
  if (n <= 0) return 4;
  return std::clamp(n, 1, 8);
}

Result<std::string> transcribe_samples(const std::string& model_path, std::span<const float> samples,
                                       const std::string& language) {
  if (!valid_utf8(model_path)) return err("model path is not valid UTF-8");
  // Refused here because c_str() would cut the path at the first null byte.
  if (auto nul = model_path.find('\0'); nul != std::string::npos) {
    return err("load model: A null byte was detected in a user-provided string. Index: " + std::to_string(nul));
  }
  auto rec = recogniser();
  if (!rec) return std::move(rec).take_error();
  std::string out;
  char error[1024] = {};
  // Each segment is appended to out with invalid UTF-8 replaced, and the joined text is trimmed
  // once at the end.
  const int rc = (*rec)->transcribe(
      model_path.c_str(), samples.data(), static_cast<int>(samples.size()), language.c_str(), whisper_thread_count(),
      [](const char* segment, void* user) { *static_cast<std::string*>(user) += text::utf8_lossy(segment); }, &out,
      error, sizeof error);
  if (rc == ORVEM_RECOGNISER_THREW) return err(std::string("transcription task failed: ") + error);
  if (rc != ORVEM_RECOGNISER_OK) return err(error);
  return std::string(text::trim(out));
}

namespace {

// A job that threw is reported as the transcription's failure.
Result<std::string> named_failure(Result<std::string> r) {
  // Only errors of the form "task ... panicked" are rewritten; other errors and successes pass
  // through unchanged.
  if (!r && r.error().starts_with("task ") && r.error().ends_with(" panicked")) {
    return err("transcription task failed: " + r.error());
  }
  return r;
}

void transcribe_recording(host::App& app, SttState& state, std::string model_path, std::string lang,
                          std::function<void(Result<std::string>)> done) {
  auto rec = take_recording(state);
  if (!rec) return done(err("not recording"));
  stop_recording(*rec);
  std::vector<float> samples;
  {
    std::lock_guard lock(rec->buffer->mu);
    // Copied under the buffer's lock, after which the recording itself is dropped.
    samples = rec->buffer->samples;
  }
  const uint32_t rate = rec->rate;
  rec.reset();
  // An empty buffer or a zero rate leaves nothing to transcribe; a resample that yields nothing is
  // caught the same way below.
  if (samples.empty() || rate == 0) return done(err("no audio captured"));
  auto at16k = std::make_shared<std::vector<float>>(resample_to_16k(samples, rate));
  // The original samples are released before the task runs; the resampled copy is shared, so the
  // task's function object stays copyable.
  samples = {};
  if (at16k->empty()) return done(err("no audio captured"));
  app.runtime().spawn_blocking<std::string>(
      [model_path = std::move(model_path), at16k, lang = std::move(lang)]() -> Result<std::string> {
        try {
          return transcribe_samples(model_path, *at16k, lang);
        } catch (const std::exception& e) {
          return err(std::string("transcription task failed: ") + e.what());
        }
      },
      [done = std::move(done)](Result<std::string> r) { done(named_failure(std::move(r))); });
}

}  // namespace

void stt_stop_and_transcribe(host::App& app, SttState& state, std::string model, std::optional<std::string> language,
                             std::function<void(Result<std::string>)> done) {
  auto path = stt_model_path(app, model);
  if (!path) return done(std::move(path).take_error());
  struct stat st {};
  // lstat does not follow a symlink, so any entry at the path counts as installed and only a
  // missing one is refused.
  if (::lstat(path->c_str(), &st) != 0) {
    return done(err("model '" + model + "' is not installed \u2014 download it first"));
  }
  // The recogniser is opened (the first time, which loads its libraries) and the language checked on
  // a blocking thread; the recording is taken only once both are known to be good, so that a
  // recogniser that cannot be opened leaves the recording as it was, like any other refusal here.
  app.runtime().spawn_blocking<std::string>(
      [language = std::move(language)]() -> Result<std::string> {
        // Opened even for "auto", which whisper_language returns without opening it, so a module
        // that cannot load is reported before the recording is taken.
        if (auto rec = recogniser(); !rec) return std::move(rec).take_error();
        return whisper_language(language ? std::optional<std::string_view>(*language) : std::nullopt);
      },
      [&app, &state, model_path = *path, done = std::move(done)](Result<std::string> lang) mutable {
        lang = named_failure(std::move(lang));
        if (!lang) return done(std::move(lang).take_error());
        try {
          // done is copied into transcribe_recording, so the catch below can still reply through
          // it.
          transcribe_recording(app, state, std::move(model_path), std::move(*lang), done);
        } catch (const std::exception& e) {
          done(err(std::string("transcription task failed: ") + e.what()));
        }
      });
}

}  // namespace orvem::stt
