// Turning captured samples into what the recogniser takes: one mono channel at 16 kHz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvem::stt {

inline float sample_from_i16(int16_t x) { return static_cast<float>(x) / 32768.0f; }
inline float sample_from_u16(uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }

// Appends a block of interleaved samples mixed down to mono: each whole frame becomes the mean of
// its channels; a trailing partial frame the mean of the samples it has.
void append_mixed(std::vector<float>& out, std::span<const float> block, uint32_t channels);
void append_samples_i16(std::vector<float>& out, std::span<const int16_t> block, uint32_t channels);
void append_samples_u16(std::vector<float>& out, std::span<const uint16_t> block, uint32_t channels);
void append_samples_f32(std::vector<float>& out, std::span<const float> block, uint32_t channels);

// Linear interpolation to 16000 Hz; samples at 16000 Hz are returned unchanged.
std::vector<float> resample_to_16k(std::span<const float> in, uint32_t rate);

}  // namespace orvem::stt
