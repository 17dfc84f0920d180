// Terminal sessions by id and the next id.
#pragma once

#include <mutex>
#include <string_view>

namespace orvem::pty {

struct PtyState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::pty::PtyState";
  std::mutex mu;
};

}  // namespace orvem::pty
