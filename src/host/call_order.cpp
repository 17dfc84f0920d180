#include "host/call_order.h"

#include <utility>

namespace orvem::host {

void CallOrder::ready(Ticket ticket, std::function<void()> run) {
  waiting_.emplace(ticket, std::move(run));
  // A call that makes another ready while it runs leaves it to the loop below.
  if (running_) return;
  running_ = true;
  for (auto it = waiting_.find(next_to_run_); it != waiting_.end(); it = waiting_.find(next_to_run_)) {
    auto next = std::move(it->second);
    waiting_.erase(it);
    ++next_to_run_;
    next();
  }
  running_ = false;
}

}  // namespace orvem::host
