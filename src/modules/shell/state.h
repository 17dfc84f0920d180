// Shell sessions and background jobs by id, with their counters. Neither map's lock is held while a
// command runs or while a job's log is locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string_view>

namespace orvem::shell {

class ShellSession;
class BackgroundJob;

struct ShellState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::shell::ShellState";

  std::shared_mutex sessions_mu;
  std::map<uint32_t, std::shared_ptr<ShellSession>> sessions;
  std::shared_mutex jobs_mu;
  std::map<uint32_t, std::shared_ptr<BackgroundJob>> jobs;

  std::atomic<uint32_t> next_session_id{1};
  std::atomic<uint32_t> next_job_handle{1};
};

}  // namespace orvem::shell
