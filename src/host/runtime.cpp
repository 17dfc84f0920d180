#include "host/runtime.h"

#include "core/thread.h"

namespace orvem::host {

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options opts) : opts_(opts) {
  size_t n = opts_.task_workers;
  if (n == 0) n = std::max<size_t>(2, std::thread::hardware_concurrency());
  for (size_t i = 0; i < n; ++i) {
    task_threads_.emplace_back([this] {
      set_current_thread_name("orvem-task");
      task_worker_loop();
    });
  }
}

Runtime::~Runtime() {
  {
    std::lock_guard g(mu_);
    stopping_ = true;
  }
  task_cv_.notify_all();
  blocking_cv_.notify_all();
  for (auto& t : task_threads_) t.join();
  // Blocking threads are detached; wait for them to leave so none touches a dead runtime.
  std::unique_lock lk(mu_);
  blocking_done_cv_.wait(lk, [this] { return blocking_total_ == 0; });
}

uint64_t Runtime::next_job_id() {
  std::lock_guard g(mu_);
  return ++job_ids_;
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard g(mu_);
    tasks_.push_back(std::move(task));
  }
  task_cv_.notify_one();
}

void Runtime::task_worker_loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    task_cv_.wait(lk, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping and drained
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lk.unlock();
    try {
      task();
    } catch (...) {
      // A task's body replies on its own; an escaped exception must not take the worker down.
    }
    task = nullptr;
    lk.lock();
  }
}

void Runtime::submit_blocking(std::function<void()> job) {
  std::unique_lock lk(mu_);
  blocking_.push_back(std::move(job));
  // An idle thread that was woken but has not run yet still counts as idle, so one idle thread can
  // stand for only one queued job: a burst beyond the idle threads gets new ones. Otherwise a job that
  // waits for a later one could sit in front of it on the same thread for good.
  if (blocking_.size() <= blocking_idle_) {
    lk.unlock();
    blocking_cv_.notify_one();
    return;
  }
  if (blocking_total_ >= opts_.max_blocking) return;  // queued until a thread is free
  ++blocking_total_;
  lk.unlock();
  spawn_detached("orvem-blocking", [this] { blocking_worker_loop(); }, 0, "OS can't spawn worker thread");
}

void Runtime::blocking_worker_loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (blocking_.empty()) {
      ++blocking_idle_;
      const bool got = blocking_cv_.wait_for(lk, opts_.blocking_keep_alive,
                                             [this] { return stopping_ || !blocking_.empty(); });
      --blocking_idle_;
      if (!got || blocking_.empty()) break;  // idle too long, or stopping with nothing left
    }
    auto job = std::move(blocking_.front());
    blocking_.pop_front();
    lk.unlock();
    try {
      job();
    } catch (...) {
    }
    job = nullptr;
    lk.lock();
  }
  --blocking_total_;
  blocking_done_cv_.notify_all();
}

size_t Runtime::blocking_threads() const {
  std::lock_guard g(mu_);
  return blocking_total_;
}

size_t Runtime::idle_blocking_threads() const {
  std::lock_guard g(mu_);
  return blocking_idle_;
}

}  // namespace orvem::host
