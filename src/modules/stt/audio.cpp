/*
 * Turns interleaved capture blocks into mono float samples and resamples mono audio to 16 kHz. All
 * four append functions go through append_converted, which applies a per-sample converter and
 * averages each frame's channels.
 */
#include "modules/stt/audio.h"

#include <algorithm>
#include <cmath>

namespace orvem::stt {

namespace {

// With 0 or 1 channels every sample is converted and copied. Otherwise each frame of `channels`
// samples becomes their mean, and a trailing partial frame the mean of the `n` samples it has. For
// example, 2 channels and {0.2, 0.4, 1.0} give 0.3 and then 1.0.
template <typename T, typename Conv>
void append_converted(std::vector<float>& out, std::span<const T> block, uint32_t channels, Conv conv) {
  if (channels <= 1) {
    out.reserve(out.size() + block.size());
    for (T x : block) out.push_back(conv(x));
    return;
  }
  // The extra slot leaves room for a trailing partial frame.
  out.reserve(out.size() + block.size() / channels + 1);
  for (size_t i = 0; i < block.size(); i += channels) {
    const size_t n = std::min<size_t>(channels, block.size() - i);
    float sum = 0.0f;
    for (size_t c = 0; c < n; ++c) sum += conv(block[i + c]);
    out.push_back(sum / static_cast<float>(n));
  }
}

}  // namespace

void append_mixed(std::vector<float>& out, std::span<const float> block, uint32_t channels) {
  append_converted(out, block, channels, [](float x) { return x; });
}

void append_samples_i16(std::vector<float>& out, std::span<const int16_t> block, uint32_t channels) {
  append_converted(out, block, channels, sample_from_i16);
}

void append_samples_u16(std::vector<float>& out, std::span<const uint16_t> block, uint32_t channels) {
  append_converted(out, block, channels, sample_from_u16);
}

void append_samples_f32(std::vector<float>& out, std::span<const float> block, uint32_t channels) {
  append_mixed(out, block, channels);
}

// Output length is round(n · 16000 / rate), and output `i` is read at input position i / r,
// interpolated between the floor sample and the next one, clamped at the last sample. For example,
// rate 8000 and n = 2 give r = 2 and four outputs at t = 0, 0.5, 1 and 1.5: in[0], their midpoint,
// in[1], in[1].
std::vector<float> resample_to_16k(std::span<const float> in, uint32_t rate) {
  if (rate == 16000) return {in.begin(), in.end()};
  // A zero rate would divide by zero in `r`.
  if (rate == 0 || in.empty()) return {};
  const size_t n = in.size();
  const double r = 16000.0 / static_cast<double>(rate);
  const auto out_len = static_cast<size_t>(std::round(r * static_cast<double>(n)));
  std::vector<float> out;
  out.reserve(out_len);
  for (size_t i = 0; i < out_len; ++i) {
    const double t = static_cast<double>(i) / r;
    const double k = std::floor(t);
    const auto ki = static_cast<size_t>(k);
    const float a = in[std::min(ki, n - 1)];
    const float b = in[std::min(ki + 1, n - 1)];
    const auto frac = static_cast<float>(t - k);
    out.push_back(a + (b - a) * frac);
  }
  return out;
}

}  // namespace orvem::stt
