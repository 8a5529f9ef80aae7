#include "core/timer_queue.hpp"

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing.hpp"

namespace mg {
namespace {

using namespace std::chrono_literals;

// What the callbacks did, in order, and on which threads.
class Log {
 public:
  void add(const std::string& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    threads_.insert(std::this_thread::get_id());
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::size_t threads() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }
  // Waits until `count` entries are in.
  bool reaches(std::size_t count) {
    return mg::testing::wait_until([&] { return entries().size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
  std::set<std::thread::id> threads_;
};

TEST(TimerQueue, RunsEachCallbackOnceItsTimeHasComeInDeadlineOrder) {
  auto clock = std::make_shared<ManualClock>();
  Log log;
  TimerQueue timers(clock, "mg-test-timer");
  const Deadline start = clock->now();
  // Added out of order, one cancelled, one added from inside a callback.
  timers.at(start + 30s, [&] { log.add("30"); });
  timers.at(start + 10s, [&] {
    log.add("10");
    timers.at(start + 20s, [&] { log.add("20 (added at 10)"); });
  });
  auto dropped = timers.at(start + 15s, [&] { log.add("15"); });
  timers.at(start, [&] { log.add("now"); });
  EXPECT_TRUE(timers.cancel(dropped));
  EXPECT_FALSE(timers.cancel(dropped));

  ASSERT_TRUE(log.reaches(1));
  // Nothing else runs before its time, whatever the wait for it.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(log.entries(), std::vector<std::string>{"now"});
  clock->advance(10s);
  ASSERT_TRUE(log.reaches(2));
  clock->advance(20s);
  ASSERT_TRUE(log.reaches(4));
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"now", "10", "20 (added at 10)", "30"}));
  // One thread ran them all, and it no longer waits on the clock.
  EXPECT_EQ(log.threads(), 1u);
  EXPECT_EQ(timers.pending(), 0u);
  EXPECT_TRUE(clock->wait_for_sleepers(0));
}

TEST(TimerQueue, ASoonerCallbackWakesTheWaitForALaterOne) {
  auto clock = std::make_shared<ManualClock>();
  Log log;
  TimerQueue timers(clock, "mg-test-timer");
  const Deadline start = clock->now();
  timers.at(start + 1h, [&] { log.add("hour"); });
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  timers.at(start + 1s, [&] { log.add("second"); });
  // The thread now sleeps until the sooner time.
  ASSERT_TRUE(mg::testing::wait_until([&] { return clock->next_wake() == start + 1s; }));
  clock->advance(1s);
  ASSERT_TRUE(log.reaches(1));
  EXPECT_EQ(log.entries(), std::vector<std::string>{"second"});
  EXPECT_EQ(timers.pending(), 1u);
}

TEST(TimerQueue, DestroyingItDropsWhatIsPendingUnrun) {
  auto clock = std::make_shared<ManualClock>();
  Log log;
  {
    TimerQueue timers(clock, "mg-test-timer");
    timers.at(clock->now() + 1s, [&] { log.add("late"); });
  }
  clock->advance(2s);
  EXPECT_TRUE(log.entries().empty());
}

}  // namespace
}  // namespace mg
