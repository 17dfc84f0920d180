// Speech to text with whisper.cpp, reached through the recogniser module (recogniser.h): the model is
// loaded, used and freed within one call.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/app.h"
#include "modules/stt/state.h"

namespace orvem::stt {

// The language whisper is asked for: "auto" when none is given; a region form such as "en-US"
// gives its language part; a language whisper does not know is refused.
Result<std::string> whisper_language(std::optional<std::string_view> language);

// The worker threads for recognition: the CPUs this process may run on, 1 to 8 (4 when unknown).
int whisper_thread_count();

// `samples`: mono at 16 kHz. Blocking.
Result<std::string> transcribe_samples(const std::string& model_path, std::span<const float> samples,
                                       const std::string& language);

// The whole command: stop the recording, bring it to 16 kHz and recognise it, replying through `done`
// on a runtime task.
void stt_stop_and_transcribe(host::App& app, SttState& state, std::string model,
                             std::optional<std::string> language,
                             std::function<void(Result<std::string>)> done);

}  // namespace orvem::stt
