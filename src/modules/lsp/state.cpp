/*
 * Keeps the id-to-session map behind a shared mutex and counts running session threads under a
 * second mutex. The removal calls hand the entry back so the caller's reference, possibly the
 * last, is released after the lock is gone.
 */
#include "modules/lsp/state.h"

namespace orvem::lsp {

std::shared_ptr<LspSession> LspState::get(uint32_t id) {
  std::shared_lock g(mu);
  auto it = sessions.find(id);
  return it == sessions.end() ? nullptr : it->second;
}

std::shared_ptr<LspSession> LspState::remove(uint32_t id) {
  std::unique_lock g(mu);
  auto it = sessions.find(id);
  if (it == sessions.end()) return nullptr;
  auto s = std::move(it->second);
  sessions.erase(it);
  return s;
}

// Comparing the pointer lets a caller holding an older session take out only that session, never
// one that has since replaced it under the same id.
std::shared_ptr<LspSession> LspState::remove_if(uint32_t id, const LspSession* session) {
  std::unique_lock g(mu);
  auto it = sessions.find(id);
  if (it == sessions.end() || it->second.get() != session) return nullptr;
  auto s = std::move(it->second);
  sessions.erase(it);
  return s;
}

// For a new id, operator[] creates an empty slot, so the swap hands back null when nothing was
// replaced.
std::shared_ptr<LspSession> LspState::insert(uint32_t id, std::shared_ptr<LspSession> session) {
  std::unique_lock g(mu);
  auto& slot = sessions[id];
  std::swap(slot, session);
  return session;
}

std::vector<std::shared_ptr<LspSession>> LspState::drain() {
  std::map<uint32_t, std::shared_ptr<LspSession>> taken;
  {
    std::unique_lock g(mu);
    // Only the swap runs under the lock; moving the entries into the vector, and releasing them,
    // happens after it.
    taken.swap(sessions);
  }
  std::vector<std::shared_ptr<LspSession>> out;
  out.reserve(taken.size());
  for (auto& [id, s] : taken) out.push_back(std::move(s));
  return out;
}

void LspState::thread_started() {
  std::lock_guard g(threads_mu_);
  ++threads_;
}

void LspState::thread_ended() {
  std::lock_guard g(threads_mu_);
  // Waking only at zero is enough, because zero is the only condition wait_threads_idle waits for.
  if (--threads_ == 0) threads_cv_.notify_all();
}

bool LspState::wait_threads_idle(std::chrono::milliseconds timeout) {
  std::unique_lock g(threads_mu_);
  // False when the timeout passes with threads still running.
  return threads_cv_.wait_for(g, timeout, [this] { return threads_ == 0; });
}

size_t LspState::threads_running() const {
  std::lock_guard g(threads_mu_);
  return threads_;
}

void drop_lsp_session(std::shared_ptr<LspSession>&& session) { session.reset(); }

}  // namespace orvem::lsp
