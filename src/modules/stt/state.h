// The recording in progress and the models being downloaded.
#pragma once

#include <mutex>
#include <string_view>

namespace orvem::stt {

struct SttState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::stt::SttState";
  std::mutex mu;
};

}  // namespace orvem::stt
