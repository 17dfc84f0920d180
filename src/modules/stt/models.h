// The speech models: their names, where their files live and what state each is in.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "host/app.h"
#include "modules/stt/state.h"

namespace orvem::stt {

inline constexpr std::array<std::string_view, 3> kSttModels = {"tiny", "base", "small"};

// "ggml-<name>.bin"; "unknown stt model: <name>" for any other name.
Result<std::string> stt_model_file_name(std::string_view model);
// <app data>/models/stt
Result<std::string> stt_models_dir(const host::App& app);
// The directory is resolved first: its error wins over an unknown name.
Result<std::string> stt_model_path(const host::App& app, std::string_view model);

// {installed, downloading, sizeBytes} for one model; `with_name` puts "model" first.
Json model_state_json(const std::string& path, std::string_view model, bool downloading, bool with_name);

Result<Json> stt_model_state(host::App& app, SttState& state, std::string_view model);
Result<Json> stt_model_states(host::App& app, SttState& state);
Status stt_delete_model(host::App& app, std::string_view model);

}  // namespace orvem::stt
