// The recording in progress and the models being downloaded.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace orvem::stt {

struct SttRecording;

// Where and how model files are fetched. Tests point the base URL at a loopback server and allow
// plain http; the program itself only ever fetches over https.
struct SttDownloadSettings {
  std::string base_url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
  bool allow_plain_http = false;
  // A transfer that moves fewer than one byte per second for this long ends with an error.
  std::chrono::seconds stall_timeout{30};
  std::chrono::seconds connect_timeout{30};
};

struct SttState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::stt::SttState";

  std::mutex mu;  // guards `downloading` and `settings`
  std::set<std::string> downloading;
  SttDownloadSettings settings;

  std::mutex slot_mu;  // the recording slot
  std::unique_ptr<SttRecording> recording;

  SttState();
  ~SttState();
};

}  // namespace orvem::stt
