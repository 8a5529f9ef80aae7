/*
 * Drives sleepers in other threads with a clock that moves only when advanced, so their wake-ups
 * can be checked to the millisecond without real delays. The order matters: start the threads,
 * wait until the clock counts them as sleeping, then advance or cancel. A sleep returns true when
 * its time came and false when its token was cancelled. The last test checks the real clock
 * against SteadyClock.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace mg {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, StandsStillUntilAdvancedAndWakesEachSleeperAtItsTime) {
  ManualClock clock;
  const Deadline start = clock.now();
  EXPECT_EQ(clock.now(), start);
  EXPECT_EQ(clock.until(start + 250ms), 250ms);

  std::atomic<int> woke{0};
  std::thread early([&] {
    // The sleepers add 1 and 10, so the sum tells who woke: 1 is the early one alone, 11 both.
    if (clock.sleep_for(100ms, CancelToken())) woke += 1;
  });
  std::thread late([&] {
    if (clock.sleep_until(start + 300ms, CancelToken())) woke += 10;
  });
  // Without this wait, a step could come before the early sleeper starts, and its 100ms would then
  // count from the later time.
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  EXPECT_EQ(clock.next_wake(), start + 100ms);

  clock.advance(99ms);
  EXPECT_EQ(clock.sleepers(), 2u) << "a sleeper woke before its time";
  clock.advance(1ms);
  early.join();
  EXPECT_EQ(woke, 1);
  EXPECT_EQ(clock.next_wake(), start + 300ms);
  clock.advance(1h);
  late.join();
  EXPECT_EQ(woke, 11);
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(clock.next_wake(), std::nullopt);
  // A time already past leaves 0ms, not a negative duration.
  EXPECT_EQ(clock.until(start), 0ms);
}

TEST(ManualClock, ACancelledSleepEndsWithoutTheTimeComing) {
  ManualClock clock;
  CancelToken token;
  // -1 stands for no answer yet, distinct from 0 for cancelled and 1 for time reached.
  std::atomic<int> result{-1};
  std::thread sleeper([&] { result = clock.sleep_for(1s, token) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  token.cancel();
  sleeper.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_FALSE(clock.sleep_for(0ms, token)) << "an already cancelled token still slept";
}

// The wait for sleepers sees them come and go, and gives up at its limit
// on a count that does not come. A sleeper the step woke counts no more from
// the step on, whenever its thread runs.
TEST(ManualClock, WaitsForSleepersToComeAndGo) {
  ManualClock clock;
  EXPECT_TRUE(clock.wait_for_sleepers(0));
  EXPECT_FALSE(clock.wait_for_sleepers(1, 1ms)) << "no thread sleeps";
  const Deadline start = clock.now();
  CancelToken token;
  std::thread near([&] { clock.sleep_until(start + 1s, CancelToken()); });
  std::thread far([&] { clock.sleep_until(start + 1h, token); });
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  EXPECT_FALSE(clock.wait_for_sleepers(1, 1ms)) << "two threads sleep, not one";
  clock.advance(1s);
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_EQ(clock.next_wake(), start + 1h);
  near.join();
  // Nobody advances the clock by the hour this sleeper needs, so the cancel must come before its
  // join.
  token.cancel();
  EXPECT_TRUE(clock.wait_for_sleepers(0));
  far.join();
}

TEST(ManualClock, ListenersHearEachStepUntilTheirSubscriptionGoes) {
  auto clock = std::make_unique<ManualClock>();
  int steps = 0;
  auto subscription = clock->on_step([&] { ++steps; });
  clock->advance(1ms);
  // A step of 0ms is heard as a step too, hence the count of 2.
  clock->advance(0ms);
  EXPECT_EQ(steps, 2);
  subscription.reset();
  clock->advance(1ms);
  EXPECT_EQ(steps, 2);
  // A subscription may outlive its clock.
  auto last = clock->on_step([] {});
  clock.reset();
  last.reset();
}

TEST(RealClock, FollowsTheSteadyClockAndNeverSteps) {
  const Clock& clock = *real_clock();
  auto before = SteadyClock::now();
  auto now = clock.now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, SteadyClock::now());
  EXPECT_EQ(clock.on_step([] { ADD_FAILURE() << "the real clock stepped"; }), nullptr);
  EXPECT_TRUE(clock.sleep_for(1ms, CancelToken()));
  EXPECT_GE(clock.now() - now, 1ms);
  CancelToken cancelled;
  cancelled.cancel();
  EXPECT_FALSE(clock.sleep_for(1h, cancelled));
}

}  // namespace
}  // namespace mg
