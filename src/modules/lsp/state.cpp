#include "modules/lsp/state.h"

#include <csignal>

namespace orvem::lsp {

LspSession::LspSession(std::unique_ptr<proc::Child> child) : child_(std::move(child)) {
  stdin_ = std::move(child_->stdin_fd());
}

LspSession::~LspSession() { kill(); }

void LspSession::kill() {
  {
    std::lock_guard g(stdin_mu_);
    stdin_.reset();
  }
  (void)child_->kill_group(SIGKILL);
  (void)child_->kill(SIGKILL);
}

std::vector<std::shared_ptr<LspSession>> LspState::drain() {
  std::map<uint32_t, std::shared_ptr<LspSession>> taken;
  {
    std::lock_guard g(mu);
    taken.swap(sessions);
  }
  std::vector<std::shared_ptr<LspSession>> out;
  out.reserve(taken.size());
  for (auto& [id, s] : taken) out.push_back(std::move(s));
  return out;
}

void drop_lsp_session(std::shared_ptr<LspSession>&& session) { session.reset(); }

}  // namespace orvem::lsp
