#include "support/whisper_test_model.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace orvem::testing {
namespace {

constexpr int32_t kVocab = 51864;  // below 51865: English-only, so the prompt is the start token alone
constexpr int32_t kAudioCtx = 1500;
constexpr int32_t kState = 32;
constexpr int32_t kTextCtx = 448;
constexpr int32_t kMels = 80;
constexpr int32_t kEndOfText = 50256;  // fixed for English-only vocabularies
constexpr int32_t kHello = 0;          // the first word written below

class Writer {
 public:
  void i32(int32_t v) { raw(&v, sizeof v); }
  void u32(uint32_t v) { raw(&v, sizeof v); }
  void raw(const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
  void text(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    out += s;
  }
  // One tensor: its dimensions innermost first, then its name, then its values (zeros when none).
  // Weight matrices and convolution kernels are half floats, as the library computes them.
  void tensor(const std::string& name, std::vector<int32_t> dims, const std::vector<float>* values = nullptr,
              bool half = false) {
    size_t n = 1;
    for (auto d : dims) n *= static_cast<size_t>(d);
    i32(static_cast<int32_t>(dims.size()));
    i32(static_cast<int32_t>(name.size()));
    i32(half ? 1 : 0);
    for (auto d : dims) i32(d);
    out += name;
    if (!values) {
      out.append(n * (half ? 2 : 4), '\0');
    } else if (half) {
      for (float v : *values) {
        const uint16_t h = to_half(v);
        raw(&h, sizeof h);
      }
    } else {
      raw(values->data(), values->size() * sizeof(float));
    }
  }
  void matrix(const std::string& name, std::vector<int32_t> dims, const std::vector<float>* values = nullptr) {
    tensor(name, std::move(dims), values, true);
  }
  // Exact for the small integers used here.
  static uint16_t to_half(float v) {
    if (v == 0.0f) return 0;
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int32_t exp = static_cast<int32_t>((bits >> 23) & 0xffu) - 127 + 15;
    const uint32_t mant = (bits >> 13) & 0x3ffu;
    return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exp) << 10) | mant);
  }
  std::string out;
};

void layer(Writer& w, const std::string& prefix, bool cross) {
  const std::vector<int32_t> vec = {kState}, mat = {kState, kState};
  auto attention = [&](const std::string& p) {
    w.tensor(p + "_ln.weight", vec);
    w.tensor(p + "_ln.bias", vec);
    w.matrix(p + ".query.weight", mat);
    w.tensor(p + ".query.bias", vec);
    w.matrix(p + ".key.weight", mat);
    w.matrix(p + ".value.weight", mat);
    w.tensor(p + ".value.bias", vec);
    w.matrix(p + ".out.weight", mat);
    w.tensor(p + ".out.bias", vec);
  };
  w.tensor(prefix + "mlp_ln.weight", vec);
  w.tensor(prefix + "mlp_ln.bias", vec);
  w.matrix(prefix + "mlp.0.weight", {kState, 4 * kState});
  w.tensor(prefix + "mlp.0.bias", {4 * kState});
  w.matrix(prefix + "mlp.2.weight", {4 * kState, kState});
  w.tensor(prefix + "mlp.2.bias", vec);
  attention(prefix + "attn");
  if (cross) attention(prefix + "cross_attn");
}

}  // namespace

std::string whisper_test_model() {
  Writer w;
  w.u32(0x67676d6c);  // "ggml"
  for (int32_t v : {kVocab, kAudioCtx, kState, 1, 1, kTextCtx, kState, 1, 1, kMels, 1}) w.i32(v);  // ftype 1: half floats
  // Mel filters: any values do; zeros.
  w.i32(kMels);
  w.i32(201);
  w.out.append(static_cast<size_t>(kMels) * 201 * sizeof(float), '\0');
  // The words: " Hello", and the blank the decoder suppresses at the start; the rest are named by
  // the library.
  w.i32(2);
  w.text(" Hello");
  w.text(" ");

  w.tensor("encoder.positional_embedding", {kState, kAudioCtx});
  w.matrix("encoder.conv1.weight", {3, kMels, kState});
  w.tensor("encoder.conv1.bias", {1, kState});
  w.matrix("encoder.conv2.weight", {3, kState, kState});
  w.tensor("encoder.conv2.bias", {1, kState});
  w.tensor("encoder.ln_post.weight", {kState});
  w.tensor("encoder.ln_post.bias", {kState});
  layer(w, "encoder.blocks.0.", false);

  // Every block adds nothing and the final norm's scale is zero, so the decoder's output is the
  // norm's bias (1 in the first lane) whatever came in; the logits are then the first lane of each
  // token's embedding: the end of text highest (suppressed as the first token), " Hello" next.
  w.tensor("decoder.positional_embedding", {kState, kTextCtx});
  std::vector<float> embedding(static_cast<size_t>(kVocab) * kState, 0.0f);
  embedding[static_cast<size_t>(kEndOfText) * kState] = 30.0f;
  embedding[static_cast<size_t>(kHello) * kState] = 25.0f;
  w.matrix("decoder.token_embedding.weight", {kState, kVocab}, &embedding);
  w.tensor("decoder.ln.weight", {kState});
  std::vector<float> bias(kState, 0.0f);
  bias[0] = 1.0f;
  w.tensor("decoder.ln.bias", {kState}, &bias);
  layer(w, "decoder.blocks.0.", true);
  return w.out;
}

bool write_whisper_test_model(const std::string& path) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  const auto bytes = whisper_test_model();
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f.flush());
}

}  // namespace orvem::testing
