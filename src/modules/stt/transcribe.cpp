#include "modules/stt/transcribe.h"

#include <sched.h>
#include <sys/stat.h>
#include <whisper.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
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

// Walks the model file's layout and checks that every tensor's data is there. The library frees
// nothing it allocated when a load fails part way, so a cut file must never reach it: each attempt
// would keep the whole model's memory.
bool model_file_is_complete(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  f.seekg(0, std::ios::end);
  const auto size = static_cast<uint64_t>(f.tellg());
  f.seekg(0);
  auto i32 = [&](int32_t& v) { return static_cast<bool>(f.read(reinterpret_cast<char*>(&v), sizeof v)); };
  auto skip = [&](uint64_t n) {
    const auto at = static_cast<uint64_t>(f.tellg());
    if (n > size - at) return false;
    f.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    return static_cast<bool>(f);
  };
  int32_t v = 0;
  if (!i32(v) || static_cast<uint32_t>(v) != 0x67676d6cu) return false;
  for (int i = 0; i < 11; ++i) {
    if (!i32(v)) return false;
  }
  int32_t n_mel = 0, n_fft = 0, n_vocab = 0;
  if (!i32(n_mel) || !i32(n_fft) || n_mel < 0 || n_fft < 0) return false;
  if (!skip(uint64_t(n_mel) * uint64_t(n_fft) * sizeof(float))) return false;
  if (!i32(n_vocab) || n_vocab < 0) return false;
  for (int32_t i = 0; i < n_vocab; ++i) {
    int32_t len = 0;
    if (!i32(len) || !skip(static_cast<uint32_t>(len))) return false;
  }
  int tensors = 0;
  while (static_cast<uint64_t>(f.tellg()) < size) {
    int32_t dims = 0, name_len = 0, type = 0;
    if (!i32(dims) || !i32(name_len) || !i32(type)) return false;
    if (dims < 1 || dims > 4 || name_len < 0 || name_len > 4096 || type < 0 || type >= GGML_TYPE_COUNT) return false;
    const auto t = static_cast<ggml_type>(type);
    const auto block = ggml_blck_size(t);
    if (block <= 0 || ggml_type_size(t) == 0) return false;
    uint64_t elements = 1;
    for (int32_t d = 0; d < dims; ++d) {
      int32_t ne = 0;
      if (!i32(ne) || ne < 0) return false;
      elements *= static_cast<uint64_t>(ne);
      if (elements > size * 64) return false;
    }
    if (!skip(static_cast<uint32_t>(name_len))) return false;
    if (!skip(elements / static_cast<uint64_t>(block) * ggml_type_size(t))) return false;
    ++tensors;
  }
  return tensors > 0;
}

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
  if (!model_file_is_complete(model_path)) return err("load model: Failed to create a new whisper context.");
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
