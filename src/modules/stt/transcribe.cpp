#include "modules/stt/transcribe.h"

#include <sched.h>
#include <sys/stat.h>
#include <whisper.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "modules/stt/audio.h"
#include "modules/stt/capture.h"
#include "modules/stt/models.h"

namespace orvem::stt {

namespace {

constexpr std::string_view kLogTarget = "orvem_lib::modules::stt";

// whisper and ggml talk on standard error by default; their chatter goes to our debug log.
void route_library_logs() {
  static std::once_flag once;
  std::call_once(once, [] {
    whisper_log_set(
        [](ggml_log_level level, const char* text, void*) {
          if (!text) return;
          std::string_view t(text);
          while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
          if (t.empty()) return;
          if (level == GGML_LOG_LEVEL_ERROR) {
            log::warn(kLogTarget, t);
          } else {
            log::debug(kLogTarget, t);
          }
        },
        nullptr);
  });
}

std::string whisper_error_text(int rc) {
  switch (rc) {
    case -1: return "Failed to calculate the spectrogram for some reason.";
    case 7: return "Failed to run the encoder.";
    case 8: return "Failed to run the decoder.";
    default: return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(rc);
  }
}

bool valid_utf8(std::string_view s) { return text::is_valid_utf8(s); }

struct ContextFree {
  void operator()(whisper_context* c) const { whisper_free(c); }
};
struct StateFree {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};

}  // namespace

Result<std::string> whisper_language(std::optional<std::string_view> language) {
  if (!language || language->empty() || *language == "auto") return std::string("auto");
  route_library_logs();
  std::string lang(*language);
  // "en-US", "pt_BR": the language is the part before the region.
  if (auto cut = lang.find_first_of("-_"); cut != std::string::npos) lang.resize(cut);
  for (auto& ch : lang) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lang.empty() || whisper_lang_id(lang.c_str()) < 0) {
    return err("unsupported language: " + std::string(*language));
  }
  return lang;
}

int whisper_thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 4;
  const int n = CPU_COUNT(&set);
  if (n <= 0) return 4;
  return std::clamp(n, 1, 8);
}

Result<std::string> transcribe_samples(const std::string& model_path, std::span<const float> samples,
                                       const std::string& language) {
  if (!valid_utf8(model_path)) return err("model path is not valid UTF-8");
  if (auto nul = model_path.find('\0'); nul != std::string::npos) {
    return err("load model: A null byte was detected in a user-provided string. Index: " + std::to_string(nul));
  }
  route_library_logs();
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  cparams.flash_attn = false;
  cparams.gpu_device = 0;
  cparams.dtw_token_timestamps = false;
  cparams.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  cparams.dtw_n_top = -1;
  cparams.dtw_aheads = {0, nullptr};
  cparams.dtw_mem_size = 128u * 1024 * 1024;
  std::unique_ptr<whisper_context, ContextFree> ctx(
      whisper_init_from_file_with_params_no_state(model_path.c_str(), cparams));
  if (!ctx) return err("load model: Failed to create a new whisper context.");
  std::unique_ptr<whisper_state, StateFree> st(whisper_init_state(ctx.get()));
  if (!st) return err("create whisper state: Failed to create a new whisper context.");

  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.n_threads = whisper_thread_count();
  p.translate = false;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.language = language.c_str();
  const int rc = whisper_full_with_state(ctx.get(), st.get(), p, samples.data(), static_cast<int>(samples.size()));
  if (rc != 0) return err("transcription failed: " + whisper_error_text(rc));

  std::string out;
  const int n = whisper_full_n_segments_from_state(st.get());
  for (int i = 0; i < n; ++i) {
    const char* seg = whisper_full_get_segment_text_from_state(st.get(), i);
    if (seg) out += text::utf8_lossy(seg);
  }
  return std::string(text::trim(out));
}

void stt_stop_and_transcribe(host::App& app, SttState& state, std::string model, std::optional<std::string> language,
                             std::function<void(Result<std::string>)> done) {
  auto path = stt_model_path(app, model);
  if (!path) return done(std::move(path).take_error());
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) {
    return done(err("model '" + model + "' is not installed \u2014 download it first"));
  }
  auto lang = whisper_language(language ? std::optional<std::string_view>(*language) : std::nullopt);
  if (!lang) return done(std::move(lang).take_error());
  auto rec = take_recording(state);
  if (!rec) return done(err("not recording"));
  stop_recording(*rec);
  std::vector<float> samples;
  {
    std::lock_guard lock(rec->buffer->mu);
    samples = rec->buffer->samples;
  }
  const uint32_t rate = rec->rate;
  rec.reset();
  if (samples.empty() || rate == 0) return done(err("no audio captured"));
  auto at16k = std::make_shared<std::vector<float>>(resample_to_16k(samples, rate));
  samples = {};
  if (at16k->empty()) return done(err("no audio captured"));
  app.runtime().spawn_blocking<std::string>(
      [model_path = *path, at16k, lang = *lang]() -> Result<std::string> {
        try {
          return transcribe_samples(model_path, *at16k, lang);
        } catch (const std::exception& e) {
          return err(std::string("transcription task failed: ") + e.what());
        }
      },
      [done = std::move(done)](Result<std::string> r) {
        if (!r && r.error().starts_with("task ") && r.error().ends_with(" panicked")) {
          return done(err("transcription task failed: " + r.error()));
        }
        done(std::move(r));
      });
}

}  // namespace orvem::stt
