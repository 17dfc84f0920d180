// Calls from the pages run in the order they arrived, even when one of them is made ready later than
// the ones behind it (a large body parsed on a worker first): a later call waits for the earlier ones,
// so two saves of one file, or a save and the read after it, never trade places. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace orvem::host {

class CallOrder {
 public:
  using Ticket = uint64_t;

  // Whether no call is waiting: a call ready at once may then run at once, without a ticket.
  bool empty() const { return next_ticket_ == next_to_run_; }
  // The place of the next call to arrive.
  Ticket enter() { return next_ticket_++; }
  // The call at `ticket` is ready; it runs when every call before it has run (now, if they have),
  // and so do the ready calls after it.
  void ready(Ticket ticket, std::function<void()> run);

 private:
  Ticket next_ticket_ = 0;
  Ticket next_to_run_ = 0;
  std::map<Ticket, std::function<void()>> waiting_;
  bool running_ = false;
};

}  // namespace orvem::host
