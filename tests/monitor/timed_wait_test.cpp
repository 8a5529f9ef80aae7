#include "monitor/timed_wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "core/clock.hpp"
#include "core/timer_queue.hpp"
#include "testing.hpp"

namespace mg::monitor {
namespace {

using namespace std::chrono_literals;

// What ended each wait, in the order they ended.
struct Ends {
  std::mutex mutex;
  std::vector<std::pair<int, WaitEnd>> seen;
  std::move_only_function<void(WaitEnd)> of(int id) {
    return [this, id](WaitEnd why) {
      std::lock_guard lock(mutex);
      seen.emplace_back(id, why);
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  std::vector<std::pair<int, WaitEnd>> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// Many waits share the queue's one thread: each ends at its own time, or
// at once when one of its tokens is cancelled (also one cancelled before
// the wait began), exactly once whichever comes first, and an ended wait
// leaves nothing pending on the queue.
TEST(TimedWait, EndsOnceAtItsTimeOrAtOnceOnItsTokens) {
  auto clock = std::make_shared<ManualClock>();
  auto timers = std::make_shared<TimerQueue>(clock, "mg-test-timers");
  Ends ends;
  CancelToken stop;
  CancelToken other;
  CancelToken already;
  already.cancel();
  wait_on_timers(timers, clock->now() + 10s, {}, ends.of(1));
  wait_on_timers(timers, clock->now() + 20s, {stop, other}, ends.of(2));
  wait_on_timers(timers, clock->now() + 30s, {stop}, ends.of(3));
  wait_on_timers(timers, clock->now() + 40s, {already}, ends.of(4));
  ASSERT_TRUE(mg::testing::wait_until([&] { return ends.size() == 1; })) << "a cancelled token ends its wait at once";
  ASSERT_TRUE(clock->wait_for_sleepers(1)) << "one thread sleeps for all the waits";
  clock->advance(9s);
  EXPECT_EQ(ends.size(), 1u);
  clock->advance(1s);
  ASSERT_TRUE(mg::testing::wait_until([&] { return ends.size() == 2; }));
  stop.cancel();
  other.cancel();  // the same wait again: it ended already
  ASSERT_TRUE(mg::testing::wait_until([&] { return ends.size() == 4; }));
  EXPECT_TRUE(mg::testing::wait_until([&] { return timers->pending() == 0; })) << "an ended wait left its time behind";
  clock->advance(60s);
  EXPECT_EQ(ends.size(), 4u);
  auto seen = ends.all();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], std::pair(4, WaitEnd::cancelled));
  EXPECT_EQ(seen[1], std::pair(1, WaitEnd::time));
  EXPECT_EQ(seen[2].second, WaitEnd::cancelled);
  EXPECT_EQ(seen[3].second, WaitEnd::cancelled);
}

// A wait whose queue goes drops its continuation unrun, and what it owns
// with it.
TEST(TimedWait, AQueueThatGoesDropsItsWaits) {
  auto clock = std::make_shared<ManualClock>();
  auto timers = std::make_shared<TimerQueue>(clock, "mg-test-timers");
  auto owned = std::make_shared<int>(0);
  std::atomic<bool> ran = false;
  CancelToken token;
  wait_on_timers(timers, clock->now() + 10s, {token}, [owned, &ran](WaitEnd) { ran = true; });
  EXPECT_EQ(owned.use_count(), 2);
  timers.reset();
  EXPECT_EQ(owned.use_count(), 1);
  token.cancel();  // its watch finds no queue
  clock->advance(10s);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace mg::monitor
