// Shell sessions and background jobs by id, with their counters.
#pragma once

#include <mutex>
#include <string_view>

namespace orvem::shell {

struct ShellState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::shell::ShellState";
  std::mutex mu;
};

}  // namespace orvem::shell
