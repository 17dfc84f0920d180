// The runtime's pools and the reply handle.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>

#include "host/responder.h"
#include "host/runtime.h"
#include "host/state_registry.h"

namespace orvem::host {
namespace {

TEST(Runtime, BlockingPoolGrowsForLongHolders) {
  // The tests rely on the second option capping the blocking pool, 512 here and far above forty,
  // and on the third being how long an idle blocking thread stays alive.
  Runtime rt(Runtime::Options{2, 512, std::chrono::milliseconds(200)});
  // Forty jobs that each hold their thread until all forty run at once: a fixed pool would deadlock.
  constexpr int kJobs = 40;
  // The latch opens only once every job has counted down, so all forty must hold a thread at the
  // same time.
  std::latch all_running(kJobs);
  std::promise<void> done;
  std::atomic<int> finished{0};
  for (int i = 0; i < kJobs; ++i) {
    rt.spawn_blocking<int>(
        [&] {
          all_running.count_down();
          all_running.wait();
          return Result<int>(1);
        },
        [&](Result<int> r) {
          // The promise is set exactly once, by whichever callback sees the fortieth success.
          if (r && ++finished == kJobs) done.set_value();
        });
  }
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_GE(rt.blocking_threads(), static_cast<size_t>(kJobs) - 1);
}

// One idle thread, then a job that waits for the job submitted right after it: the second must not
// queue behind the first on the one thread that was idle.
TEST(Runtime, AJobThatWaitsForALaterOneDoesNotHangIt) {
  // A long idle time keeps the warmed-up thread alive through every round.
  Runtime rt(Runtime::Options{2, 512, std::chrono::seconds(60)});
  std::promise<void> warmed;
  rt.spawn_blocking<int>([] { return Result<int>(0); }, [&](Result<int>) { warmed.set_value(); });
  warmed.get_future().wait();
  // The callback can run before its thread goes back to idle, so this polls for up to about five
  // seconds.
  for (int i = 0; i < 1000 && rt.idle_blocking_threads() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(rt.idle_blocking_threads(), 1u);
  ASSERT_EQ(rt.blocking_threads(), 1u);

  // Twenty rounds, to catch a race in handing the one idle thread to the right job.
  for (int round = 0; round < 20; ++round) {
    auto b_ran = std::make_shared<std::promise<void>>();
    std::promise<bool> a_saw_b;
    rt.spawn_blocking<bool>(
        [f = b_ran->get_future().share()] {
          return Result<bool>(f.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        },
        [&](Result<bool> r) { a_saw_b.set_value(r && *r); });
    // b_ran is held by shared pointer, so the promise lives as long as the detached job that sets
    // it.
    rt.spawn_blocking_detached([b_ran] { b_ran->set_value(); });
    auto f = a_saw_b.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(f.get()) << "round " << round << ": the later job ran only after the earlier one gave up";
    // Back to idle threads only before the next burst.
    for (int i = 0; i < 1000 && rt.idle_blocking_threads() != rt.blocking_threads(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

TEST(Runtime, BlockingJobsBeyondTheMaximumWaitForAFreeThread) {
  // The maximum here is two blocking threads, so the third job has to queue.
  Runtime rt(Runtime::Options{2, 2, std::chrono::seconds(60)});
  std::promise<void> release_p;
  std::shared_future<void> release = release_p.get_future().share();
  std::latch two_running(2);
  std::atomic<int> started{0}, done{0};
  std::promise<void> all_done;
  for (int i = 0; i < 3; ++i) {
    rt.spawn_blocking_detached([&, release] {
      // Only the first two starters count down; the guard keeps a third from taking the latch
      // below zero.
      if (started++ < 2) two_running.count_down();
      release.wait();
      if (++done == 3) all_done.set_value();
    });
  }
  two_running.wait();
  // While the first two hold both threads, the third job waits instead of getting a third thread.
  EXPECT_EQ(rt.blocking_threads(), 2u);
  EXPECT_EQ(done.load(), 0);
  release_p.set_value();
  ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // After release the third job runs on one of the two existing threads, so the count never passes
  // two.
  EXPECT_EQ(rt.blocking_threads(), 2u);
}

TEST(Runtime, AThrowingJobIsReportedNotLost) {
  Runtime rt;
  std::promise<std::string> got;
  // The exception leaves the job body and reaches the callback as an error Result, not as a crash
  // or a lost reply.
  rt.spawn_blocking<int>([]() -> Result<int> { throw std::runtime_error("boom"); },
                         [&](Result<int> r) { got.set_value(r ? "ok" : r.error()); });
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::string e = f.get();
  // The error text is only checked for its "task " prefix, not for the exception's message.
  EXPECT_TRUE(e.starts_with("task ")) << e;
}

TEST(Runtime, IdleBlockingThreadsGoAway) {
  // With a 50 ms idle time, the single thread used should exit soon after its job.
  Runtime rt(Runtime::Options{2, 512, std::chrono::milliseconds(50)});
  std::promise<void> p;
  rt.spawn_blocking<int>([] { return Result<int>(0); }, [&](Result<int>) { p.set_value(); });
  p.get_future().wait();
  // Polls for up to about two seconds for that thread to go away.
  for (int i = 0; i < 200 && rt.blocking_threads() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rt.blocking_threads(), 0u);
}

TEST(Responder, RepliesOnceAndRejectsWhenDropped) {
  std::vector<std::pair<bool, Json>> got;
  {
    Responder r([&](bool ok, Json v) { got.emplace_back(ok, std::move(v)); });
    r.resolve(1);
    // Only the first reply is delivered; this reject and the resolve after it are dropped.
    r.reject("late");
    r.resolve(2);
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].first);
  got.clear();
  { Responder r([&](bool ok, Json v) { got.emplace_back(ok, std::move(v)); }); }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].first);
  EXPECT_EQ(got[0].second, Json("command ended without a reply"));
}

// A minimal state type with a type-name constant and a known default value to check lookups
// against.
struct Thing {
  static constexpr std::string_view kTypeName = "test::Thing";
  int v = 3;
};

TEST(StateRegistry, LooksStatesUpByType) {
  StateRegistry reg;
  EXPECT_EQ(reg.try_get<Thing>(), nullptr);
  // The registry is handed shared ownership of the one instance.
  reg.manage(std::make_shared<Thing>());
  EXPECT_EQ(reg.get<Thing>().v, 3);
  // get and try_get reach the same managed object, shown by comparing their addresses.
  EXPECT_EQ(&reg.get<Thing>(), reg.try_get<Thing>().get());
}

}  // namespace
}  // namespace orvem::host
