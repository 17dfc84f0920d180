// Records every log line while alive, as "LEVEL target message", and lowers the minimum level for
// that time so debug records are formed too; the previous level comes back at the end.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace orvem::testing {

class LogCapture {
 public:
  explicit LogCapture(log::Level min = log::Level::Debug) : prev_(log::min_level()) {
    log::set_min_level(min);
    id_ = log::add_sink([this](const log::Record& r) {
      std::lock_guard g(mu_);
      lines_.push_back(std::string(log::level_name(r.level)) + " " + std::string(r.target) + " " +
                       std::string(r.message));
    });
  }
  ~LogCapture() {
    log::remove_sink(id_);
    log::set_min_level(prev_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard g(mu_);
    return lines_;
  }
  size_t count(const std::string& needle) const {
    std::lock_guard g(mu_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(needle) != std::string::npos;
    }));
  }
  bool has(const std::string& needle) const { return count(needle) > 0; }

 private:
  log::Level prev_;
  int id_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace orvem::testing
