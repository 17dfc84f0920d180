// The shell history, loaded on first use.
#pragma once

#include <mutex>
#include <string_view>

namespace orvem::history {

struct HistoryState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::history::HistoryState";
  std::mutex mu;
};

}  // namespace orvem::history
