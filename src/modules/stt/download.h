// Fetching a model file into the models folder, with progress events.
#pragma once

#include <string_view>

#include "core/result.h"
#include "host/app.h"
#include "modules/stt/state.h"

namespace orvem::stt {

inline constexpr std::string_view kDownloadProgressEvent = "orvem:stt-download-progress";
// Progress is reported after at least this many body bytes since the last report.
inline constexpr uint64_t kProgressStep = 524288;

// Blocking: runs the whole download on the calling thread.
Status stt_download_model(host::App& app, SttState& state, std::string_view model);

// True when `head` starts like a whisper model file.
bool looks_like_whisper_model(std::string_view head);

}  // namespace orvem::stt
