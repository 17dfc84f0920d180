// Running chats by chat id and the input of a waiting sign-in.
#pragma once

#include <mutex>
#include <string_view>

namespace orvem::claude {

struct ClaudeState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::claude::ClaudeState";
  std::mutex mu;
};

}  // namespace orvem::claude
