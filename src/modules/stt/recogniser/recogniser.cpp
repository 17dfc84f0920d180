// The loadable speech recogniser: whisper.cpp, ggml and OpenBLAS behind the plain table of
// recogniser_abi.h. Nothing but the entry function leaves this module, so the program links none of
// these libraries and pays for them (OpenBLAS starts its worker threads as soon as it is loaded) only
// once somebody dictates.
#include <whisper.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "modules/stt/recogniser_abi.h"

namespace {

// The program's log hook and its user pointer, read by the whisper callback below; while they are
// null, every library line is dropped.
orvem_recogniser_log_fn g_log = nullptr;
void* g_log_user = nullptr;

// Kept in globals because the callback given to whisper_log_set captures nothing, so it converts
// to a plain function pointer.
void set_log(orvem_recogniser_log_fn log, void* user) {
  g_log = log;
  g_log_user = user;
  // whisper and ggml talk on standard error by default; their chatter goes to the program's log.
  whisper_log_set(
      [](ggml_log_level level, const char* text, void*) {
        if (!text || !g_log) return;
        // Trailing CR and LF characters are cut, and a line made only of line breaks is not passed
        // on.
        std::string_view t(text);
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
        if (t.empty()) return;
        // Copied because the trimmed view is not terminated where it now ends, and the hook takes
        // a C string.
        const std::string line(t);
        // Only the error level becomes a warning; every other level is logged as debug.
        g_log(level == GGML_LOG_LEVEL_ERROR ? ORVEM_RECOGNISER_LOG_WARN : ORVEM_RECOGNISER_LOG_DEBUG, line.c_str(),
              g_log_user);
      },
      nullptr);
}

// A null code gives -1, the negative answer that means no known language.
int language_id(const char* language) { return language ? whisper_lang_id(language) : -1; }

// Turns a nonzero transcription result into the message sent back; any code not listed keeps its
// number in the text.
std::string whisper_error_text(int rc) {
  switch (rc) {
    case -1: return "Failed to calculate the spectrogram for some reason.";
    case 7: return "Failed to run the encoder.";
    case 8: return "Failed to run the decoder.";
    default: return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(rc);
  }
}

// Walks the model file's layout and checks that every tensor's data is there. The library frees
// nothing it allocated when a load fails part way, so a cut file must never reach it: each attempt
// would keep the whole model's memory.
bool model_file_is_complete(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  f.seekg(0, std::ios::end);
  // The file's length bounds every skip below, so a length field that points past the end fails
  // instead of seeking beyond it.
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
  // The first integer must be the expected magic value, so any other kind of file is refused at
  // once; the eleven after it need only be present.
  if (!i32(v) || static_cast<uint32_t>(v) != 0x67676d6cu) return false;
  for (int i = 0; i < 11; ++i) {
    if (!i32(v)) return false;
  }
  int32_t n_mel = 0, n_fft = 0, n_vocab = 0;
  if (!i32(n_mel) || !i32(n_fft) || n_mel < 0 || n_fft < 0) return false;
  // Skips a table of n_mel by n_fft floats: 80 by 201 would be 64,320 bytes.
  if (!skip(uint64_t(n_mel) * uint64_t(n_fft) * sizeof(float))) return false;
  if (!i32(n_vocab) || n_vocab < 0) return false;
  for (int32_t i = 0; i < n_vocab; ++i) {
    int32_t len = 0;
    // A negative length cast to unsigned becomes huge (-1 gives 4294967295) and fails the skip.
    if (!i32(len) || !skip(static_cast<uint32_t>(len))) return false;
  }
  int tensors = 0;
  // Tensor records run to the end of the file: three header integers, the dimension sizes, the
  // name, then the data.
  while (static_cast<uint64_t>(f.tellg()) < size) {
    int32_t dims = 0, name_len = 0, type = 0;
    if (!i32(dims) || !i32(name_len) || !i32(type)) return false;
    // Out-of-range headers are refused before ggml is asked about the type, so an unknown type
    // number never reaches it.
    if (dims < 1 || dims > 4 || name_len < 0 || name_len > 4096 || type < 0 || type >= GGML_TYPE_COUNT) return false;
    const auto t = static_cast<ggml_type>(type);
    const auto block = ggml_blck_size(t);
    if (block <= 0 || ggml_type_size(t) == 0) return false;
    uint64_t elements = 1;
    for (int32_t d = 0; d < dims; ++d) {
      int32_t ne = 0;
      if (!i32(ne) || ne < 0) return false;
      elements *= static_cast<uint64_t>(ne);
      // Caps the count at 64 elements per byte of file while the dimensions are multiplied in.
      if (elements > size * 64) return false;
    }
    if (!skip(static_cast<uint32_t>(name_len))) return false;
    // Whole blocks times bytes per block: 1024 elements of a type with 32-element, 18-byte blocks
    // take 32 × 18 = 576 bytes.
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

// Copies at most error_size - 1 bytes and terminates them, so an 8-byte buffer keeps the first 7
// characters of a longer message. A null or empty buffer is left alone, and the status is returned
// so that callers can return this call directly.
int fail(char* error, size_t error_size, int status, std::string_view message) {
  if (error && error_size > 0) {
    const size_t n = std::min(message.size(), error_size - 1);
    std::memcpy(error, message.data(), n);
    error[n] = '\0';
  }
  return status;
}

int transcribe_or_throw(const char* model_path, const float* samples, int count, const char* language, int threads,
                        orvem_recogniser_text_fn on_text, void* user, char* error, size_t error_size) {
  auto failed = [&](std::string_view message) { return fail(error, error_size, ORVEM_RECOGNISER_FAILED, message); };
  // Checked before the library sees the file; the message matches the library's own load failure.
  if (!model_file_is_complete(model_path)) return failed("load model: Failed to create a new whisper context.");
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  cparams.flash_attn = false;
  cparams.gpu_device = 0;
  cparams.dtw_token_timestamps = false;
  cparams.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  cparams.dtw_n_top = -1;
  cparams.dtw_aheads = {0, nullptr};
  cparams.dtw_mem_size = 128u * 1024 * 1024;
  // The model is loaded without state and the state is made separately; st is declared after ctx,
  // so it is freed first.
  std::unique_ptr<whisper_context, ContextFree> ctx(whisper_init_from_file_with_params_no_state(model_path, cparams));
  if (!ctx) return failed("load model: Failed to create a new whisper context.");
  std::unique_ptr<whisper_state, StateFree> st(whisper_init_state(ctx.get()));
  if (!st) return failed("create whisper state: Failed to create a new whisper context.");

  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.n_threads = threads;
  p.translate = false;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.language = language;
  const int rc = whisper_full_with_state(ctx.get(), st.get(), p, samples, count);
  if (rc != 0) return failed("transcription failed: " + whisper_error_text(rc));

  // Segment texts go to on_text in order; any that the library returns as null are skipped.
  const int n = whisper_full_n_segments_from_state(st.get());
  for (int i = 0; i < n; ++i) {
    if (const char* seg = whisper_full_get_segment_text_from_state(st.get(), i)) on_text(seg, user);
  }
  return ORVEM_RECOGNISER_OK;
}

// No exception may cross into the program: it was built apart from this module.
int transcribe(const char* model_path, const float* samples, int count, const char* language, int threads,
               orvem_recogniser_text_fn on_text, void* user, char* error, size_t error_size) {
  try {
    return transcribe_or_throw(model_path, samples, count, language, threads, on_text, user, error, error_size);
  } catch (const std::exception& e) {
    return fail(error, error_size, ORVEM_RECOGNISER_THREW, e.what());
  } catch (...) {
    return fail(error, error_size, ORVEM_RECOGNISER_THREW, "unknown exception");
  }
}

// The table the program checks: abi first, then the three functions in the header's order.
constexpr orvem_recogniser kRecogniser = {ORVEM_RECOGNISER_ABI, &set_log, &language_id, &transcribe};

}  // namespace

// The only symbol with default visibility; every call returns the same static table.
extern "C" __attribute__((visibility("default"))) const orvem_recogniser* orvem_recogniser_entry() {
  return &kRecogniser;
}
