// Calls run in arrival order whatever order they become ready in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/call_order.h"

namespace orvem::host {
namespace {

TEST(CallOrder, CallsRunInArrivalOrderWhateverOrderTheyBecomeReadyIn) {
  struct Case {
    std::vector<int> ready;          // tickets, in the order they become ready
    std::vector<std::string> after;  // what has run after each step
  };
  const Case cases[] = {
      {{0, 1, 2}, {"0", "01", "012"}},
      {{2, 1, 0}, {"", "", "012"}},
      {{1, 0, 2}, {"", "01", "012"}},
      {{0, 2, 1}, {"0", "0", "012"}},
  };
  for (const auto& c : cases) {
    CallOrder order;
    std::string ran;
    std::vector<CallOrder::Ticket> tickets;
    for (int i = 0; i < 3; ++i) tickets.push_back(order.enter());
    EXPECT_FALSE(order.empty());
    for (size_t step = 0; step < c.ready.size(); ++step) {
      const int t = c.ready[step];
      order.ready(tickets[t], [&ran, t] { ran += std::to_string(t); });
      EXPECT_EQ(ran, c.after[step]) << "step " << step;
    }
    EXPECT_TRUE(order.empty());
  }
}

TEST(CallOrder, ACallThatArrivesWhileAnotherRunsWaitsItsTurn) {
  CallOrder order;
  std::string ran;
  const auto first = order.enter();
  const auto second = order.enter();
  // The first call, as it runs, makes the second ready and a third arrive: neither runs inside it.
  order.ready(second, [&] { ran += "b"; });
  order.ready(first, [&] {
    ran += "a(";
    order.ready(order.enter(), [&] { ran += "c"; });
    ran += ")";
  });
  EXPECT_EQ(ran, "a()bc");
  EXPECT_TRUE(order.empty());
}

}  // namespace
}  // namespace orvem::host
