// The asynchronous runtime: a fixed pool of task workers for command tasks, and an elastic pool for
// blocking work that grows with demand (a chat turn or a sign-in holds a blocking thread for its whole
// life) and lets idle threads go.
//
// Tasks do not wait on blocking work: they hand it to the blocking pool together with a continuation,
// which runs on a task worker once the work is done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace orvem::host {

class Runtime {
 public:
  struct Options {
    size_t task_workers = 0;  // 0: one per CPU, at least 2
    size_t max_blocking = 512;
    std::chrono::milliseconds blocking_keep_alive{10000};
  };

  Runtime();
  explicit Runtime(Options opts);
  ~Runtime();  // stops accepting work, lets running jobs finish, joins the task workers

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a task worker.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool. A job that throws is reported as cancelled to `then`.
  template <typename T>
  void spawn_blocking(std::function<Result<T>()> job, std::function<void(Result<T>)> then) {
    const uint64_t id = next_job_id();
    submit_blocking([this, id, job = std::move(job), then = std::move(then)]() mutable {
      std::optional<Result<T>> r;
      try {
        r.emplace(job());
      } catch (...) {
        r.emplace(err("task " + std::to_string(id) + " panicked"));
      }
      spawn([then = std::move(then), r = std::move(*r)]() mutable { then(std::move(r)); });
    });
  }

  // Fire-and-forget blocking work.
  void spawn_blocking_detached(std::function<void()> job) { submit_blocking(std::move(job)); }

  size_t blocking_threads() const;
  size_t idle_blocking_threads() const;

 private:
  uint64_t next_job_id();
  void submit_blocking(std::function<void()> job);
  void task_worker_loop();
  void blocking_worker_loop();

  Options opts_;
  mutable std::mutex mu_;
  std::condition_variable task_cv_;
  std::condition_variable blocking_cv_;
  std::deque<std::function<void()>> tasks_;
  std::deque<std::function<void()>> blocking_;
  std::vector<std::thread> task_threads_;
  size_t blocking_total_ = 0;
  size_t blocking_idle_ = 0;
  uint64_t job_ids_ = 0;
  bool stopping_ = false;
  std::condition_variable blocking_done_cv_;
};

}  // namespace orvem::host
