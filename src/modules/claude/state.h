// Running chats by chat id and the input of a waiting sign-in.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/process.h"
#include "core/unique_fd.h"

namespace orvem::claude {

// The standard input of one running `claude auth login`. A newer sign-in closes the one stored before
// and takes its place; a finishing sign-in clears the stored input only when it is still its own, so a
// newer sign-in keeps receiving codes.
struct LoginInput {
  UniqueFd fd;
};

struct ClaudeState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::claude::ClaudeState";

  std::mutex chats_mu;
  std::map<std::string, std::shared_ptr<proc::Child>> chats;

  std::mutex login_mu;
  std::shared_ptr<LoginInput> login_stdin;
};

}  // namespace orvem::claude
