#include "core/lifetime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mg {
namespace {

using namespace std::chrono_literals;

// What the owners were asked, in order.
struct Calls {
  std::mutex mutex;
  std::vector<std::string> seen;
  void add(std::string what) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(what));
  }
};

Owner recording(Calls& calls, const std::string& name, EndStage stage) {
  return Owner{.name = name,
               .stage = stage,
               .cancel = [&calls, name] { calls.add("cancel " + name); },
               .stop =
                   [&calls, name](Deadline) {
                     calls.add("stop " + name);
                     return true;
                   },
               .bound = 100ms,
               .in_driver = {}};
}

// Every owner is asked to end before any is waited for, then each is
// stopped in the order of its stage, those of one stage in the order they
// registered; an owner whose registration is gone is never called.
TEST(LifetimeTest, EndsOwnersInStageOrderAndForgetsThoseThatWent) {
  Calls calls;
  auto shells = register_owner(recording(calls, "shells", EndStage::shells));
  auto left = register_owner(recording(calls, "left", EndStage::left_work));
  auto jobs = register_owner(recording(calls, "jobs", EndStage::jobs));
  auto calls_owner = register_owner(recording(calls, "calls", EndStage::calls));
  auto jobs2 = register_owner(recording(calls, "jobs2", EndStage::jobs));
  { auto gone = register_owner(recording(calls, "gone", EndStage::calls)); }
  EXPECT_EQ(end_owners(deadline_after(1s)), 0u);
  const std::vector<std::string> expected = {"cancel calls", "cancel jobs", "cancel jobs2", "cancel shells",
                                             "cancel left",  "stop calls",  "stop jobs",    "stop jobs2",
                                             "stop shells",  "stop left"};
  EXPECT_EQ(calls.seen, expected);
}

// The exit waits until no registered thread may be inside the driver, and
// no longer than its deadline; a stop is given its own bound at the most.
TEST(LifetimeTest, WaitsForThreadsInsideTheDriverWithinTheDeadline) {
  std::atomic<std::size_t> inside{2};
  Deadline stop_deadline{};
  auto owner = register_owner(Owner{.name = "calls",
                                    .stage = EndStage::calls,
                                    .cancel = {},
                                    .stop =
                                        [&](Deadline d) {
                                          stop_deadline = d;
                                          return true;
                                        },
                                    .bound = 50ms,
                                    .in_driver = [&] { return inside.load(); }});
  EXPECT_EQ(threads_in_driver(), 2u);
  EXPECT_EQ(owners_in_driver(), std::vector<std::string>{"calls"});
  std::thread leaving([&] {
    std::this_thread::sleep_for(200ms);
    inside = 0;
  });
  const auto began = SteadyClock::now();
  EXPECT_EQ(end_owners(deadline_after(5s)), 0u);
  const auto took = SteadyClock::now() - began;
  leaving.join();
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 4s);
  EXPECT_LE(stop_deadline, began + 50ms + 20ms);

  inside = 1;
  const auto held = SteadyClock::now();
  EXPECT_EQ(end_owners(deadline_after(300ms)), 1u);
  EXPECT_LT(SteadyClock::now() - held, 2s);
  inside = 0;
  end_process_if_driver_busy(1);  // returns: nothing is inside
}

}  // namespace
}  // namespace mg
