/*
 * Maps the names in kSttModels to file names and paths under the app data folder, reports each
 * model's install and download state as JSON, and deletes model files. Unlisted names are refused
 * before any path is built, so file names come only from the list.
 */
#include "modules/stt/models.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os_error.h"

namespace orvem::stt {

Result<std::string> stt_model_file_name(std::string_view model) {
  // Only listed names pass; a listed model "x" maps to "ggml-x.bin".
  if (std::find(kSttModels.begin(), kSttModels.end(), model) == kSttModels.end()) {
    return err("unknown stt model: " + std::string(model));
  }
  return "ggml-" + std::string(model) + ".bin";
}

Result<std::string> stt_models_dir(const host::App& app) {
  auto data = app.app_data_dir();
  if (!data) return err("app data dir: " + data.error());
  return *data + "/models/stt";
}

Result<std::string> stt_model_path(const host::App& app, std::string_view model) {
  auto dir = stt_models_dir(app);
  if (!dir) return std::move(dir).take_error();
  auto name = stt_model_file_name(model);
  if (!name) return std::move(name).take_error();
  return *dir + "/" + *name;
}

Json model_state_json(const std::string& path, std::string_view model, bool downloading, bool with_name) {
  Json j = Json::object();
  if (with_name) j["model"] = std::string(model);
  struct stat st {};
  // Installed means stat succeeds (following links) on a regular file; `sizeBytes` is null
  // otherwise.
  const bool installed = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  j["installed"] = installed;
  j["downloading"] = downloading;
  j["sizeBytes"] = installed ? Json(static_cast<uint64_t>(st.st_size)) : Json(nullptr);
  return j;
}

Result<Json> stt_model_state(host::App& app, SttState& state, std::string_view model) {
  auto path = stt_model_path(app, model);
  if (!path) return std::move(path).take_error();
  bool downloading;
  {
    std::lock_guard lock(state.mu);
    // `downloading` is read under `state.mu` because the download code changes it concurrently.
    downloading = state.downloading.count(std::string(model)) > 0;
  }
  return model_state_json(*path, model, downloading, false);
}

Result<Json> stt_model_states(host::App& app, SttState& state) {
  std::set<std::string> downloading;
  {
    std::lock_guard lock(state.mu);
    // The set is copied so the lock is released before the stat calls below.
    downloading = state.downloading;
  }
  Json out = Json::array();
  for (auto model : kSttModels) {
    auto path = stt_model_path(app, model);
    // One failed path fails the whole list.
    if (!path) return std::move(path).take_error();
    out.push_back(model_state_json(*path, model, downloading.count(std::string(model)) > 0, true));
  }
  return out;
}

Status stt_delete_model(host::App& app, std::string_view model) {
  auto name = stt_model_file_name(model);
  if (!name) return std::move(name).take_error();
  auto dir = stt_models_dir(app);
  if (!dir) return std::move(dir).take_error();
  const std::string path = *dir + "/" + *name;
  struct stat st {};
  // lstat and unlink act on a link itself rather than its target, and a missing file is not an
  // error.
  if (::lstat(path.c_str(), &st) == 0 && ::unlink(path.c_str()) != 0) {
    return err("remove model: " + last_os_error());
  }
  (void)::unlink((path + ".part").c_str());
  return ok_status();
}

}  // namespace orvem::stt
