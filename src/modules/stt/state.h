// The recording in progress and the models being downloaded.
#pragma once

#include <chrono>
#include <functional>
#include <map>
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
  // The SHA-256 of each offered model file as the model host publishes it (the file's LFS object id
  // in that repository). A download is installed only when it matches; a model without one is never
  // installed. Tests serve other bytes and put their digests here.
  std::map<std::string, std::string, std::less<>> sha256 = {
      {"tiny", "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21"},
      {"base", "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"},
      {"small", "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"},
  };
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
