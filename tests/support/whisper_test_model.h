// A tiny whisper model for tests, since the real models cannot be downloaded here. Its weights are
// set so that, whatever the audio, greedy decoding gives the single token " Hello" and then the end
// of text: loading, state, inference and segment reading are all the real library's.
#pragma once

#include <string>

namespace orvem::testing {

// The model file's bytes (an English-only model, one layer each side, 32 wide, half floats).
std::string whisper_test_model();

// Writes it to `path`; false when it could not be written.
bool write_whisper_test_model(const std::string& path);

}  // namespace orvem::testing
