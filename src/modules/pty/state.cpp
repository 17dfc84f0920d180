/*
 * Keeps the terminal session table and the count of detached threads. Lookups share the read lock,
 * while inserts, removals and draining take the write lock. `release_on_thread` ties the two
 * together: it counts a thread up before spawning it and down when the thread finishes, so
 * `wait_idle` can tell when every release has completed.
 */
#include "modules/pty/state.h"

#include <chrono>

#include "core/fatal.h"
#include "core/log.h"
#include "core/thread.h"
#include "modules/pty/session.h"

namespace orvem::pty {

void DetachedThreads::begin() {
  std::lock_guard g(mu_);
  // Always paired with `end`; a `begin` without its `end` keeps `wait_idle` from ever returning
  // true.
  ++running_;
}

void DetachedThreads::end() {
  // Notified under the lock: a test waiting for the count may destroy this object as soon as it wakes.
  std::lock_guard g(mu_);
  --running_;
  cv_.notify_all();
}

bool DetachedThreads::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  // The predicate guards against spurious wakeups; the result is false when the timeout passes
  // with threads still counted.
  return cv_.wait_for(lk, timeout, [&] { return running_ == 0; });
}

size_t DetachedThreads::running() const {
  std::lock_guard g(mu_);
  return running_;
}

std::shared_ptr<PtySession> PtyState::get(uint32_t id) {
  // Several lookups may run at once; the returned pointer keeps the session alive after the lock
  // is released.
  std::shared_lock g(mu);
  auto it = sessions.find(id);
  return it == sessions.end() ? nullptr : it->second;
}

std::shared_ptr<PtySession> PtyState::remove(uint32_t id) {
  std::unique_lock g(mu);
  auto it = sessions.find(id);
  if (it == sessions.end()) return nullptr;
  auto s = std::move(it->second);
  sessions.erase(it);
  return s;
}

void PtyState::insert(uint32_t id, std::shared_ptr<PtySession> session) {
  std::unique_lock g(mu);
  // An id already present has its session replaced, and the old pointer is dropped while the lock
  // is held.
  sessions[id] = std::move(session);
}

std::vector<std::pair<uint32_t, std::shared_ptr<PtySession>>> PtyState::drain() {
  std::unique_lock g(mu);
  std::vector<std::pair<uint32_t, std::shared_ptr<PtySession>>> out;
  // Each pointer is moved out first, so `clear` only erases the emptied slots.
  for (auto& [id, s] : sessions) out.emplace_back(id, std::move(s));
  sessions.clear();
  return out;
}

void release_on_thread(PtyState& state, uint32_t id, std::shared_ptr<PtySession> session, bool timed) {
  // Counted before the spawn so that a `wait_idle` running at the same time cannot see zero while
  // the release is still pending.
  state.detached.begin();
  spawn_detached(
      "orvem-pty-drop-" + std::to_string(id), [&state, id, session = std::move(session), timed]() mutable {
        // The clock starts just before the reset, so the logged time covers only the release.
        const auto start = std::chrono::steady_clock::now();
        session.reset();
        if (timed) {
          const auto ms =
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
          log::info("orvem_lib::modules::pty",
                    "pty session id=" + std::to_string(id) + " dropped in " + std::to_string(ms) + "ms");
        }
        // Counted down last, after the log line, so an idle count means the whole thread body has
        // finished.
        state.detached.end();
      });
}

}  // namespace orvem::pty
