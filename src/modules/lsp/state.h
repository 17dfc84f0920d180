// Language-server sessions by id, the next id, and a count of the session threads still running. At
// exit every session is taken out and killed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "modules/lsp/session.h"

namespace orvem::lsp {

struct LspState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::lsp::LspState";

  std::shared_mutex mu;
  std::map<uint32_t, std::shared_ptr<LspSession>> sessions;
  std::atomic<uint32_t> next_id{1};
  // When new sessions' memory watches look (tests shorten it).
  MemWatchTiming memwatch;

  // Under the read lock.
  std::shared_ptr<LspSession> get(uint32_t id);
  // Under the write lock; none when the id is not in the map.
  std::shared_ptr<LspSession> remove(uint32_t id);
  // Takes `id` out only while it still maps to `session`.
  std::shared_ptr<LspSession> remove_if(uint32_t id, const LspSession* session);
  // Stores the session; an entry it replaces is handed back, to be released outside the lock.
  std::shared_ptr<LspSession> insert(uint32_t id, std::shared_ptr<LspSession> session);
  // Moves every session out under the lock; the map left behind is empty.
  std::vector<std::shared_ptr<LspSession>> drain();

  // Session threads (reader, stderr, memory watch, waiter) that have not ended yet.
  void thread_started();
  void thread_ended();
  bool wait_threads_idle(std::chrono::milliseconds timeout);
  size_t threads_running() const;

 private:
  mutable std::mutex threads_mu_;
  std::condition_variable threads_cv_;
  size_t threads_ = 0;
};

// Releases one reference; the last one kills the server and frees the session.
void drop_lsp_session(std::shared_ptr<LspSession>&& session);

}  // namespace orvem::lsp
