// The keeper of left work keeps the bound of work that writes nothing on the
// clock of the application it serves, so these tests step a ManualClock
// past it instead of waiting for it; work that writes is never closed on a
// timer, however far the clock goes.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app_harness.hpp"
#include "core/clock.hpp"
#include "held_piece.hpp"
#include "testing.hpp"
#include "transfer/namespace_fence.hpp"

namespace mg::transfer {
namespace {

using namespace std::chrono_literals;
using mg::testing::AppHarness;
using mg::testing::closed_env;
using mg::testing::wait_until;
using testing::HeldPiece;

// The keeper sleeps on the application's clock while a bound is pending,
// and nowhere else: the test waits for it to reach that sleep before it
// steps the time.
bool keeper_sleeps_on(const ManualClock& clock, Deadline bound) {
  return wait_until([&] { return clock.next_wake() == bound; });
}

TEST(LeftWorkKeeper, TheBoundOfWorkThatWritesNothingPassesOnTheApplicationsClock) {
  ASSERT_EQ(left_threads(), 0u);
  auto clock = std::make_shared<ManualClock>();
  AppHarness app(closed_env()->with_clock(clock));
  ASSERT_OK(start_keeper());
  HeldPiece unfenced;
  HeldPiece fenced;
  const Deadline handed = clock->now();
  hand_over(unfenced.left_work());
  hand_over(fenced.left_work("keeperdb", "target"));
  ASSERT_TRUE(keeper_sleeps_on(*clock, handed + kFenceBound));
  EXPECT_EQ(left_threads(), 2u);

  // Just short of the bound nothing is closed: the keeper sleeps on.
  clock->advance(kFenceBound - 1s);
  ASSERT_TRUE(keeper_sleeps_on(*clock, handed + kFenceBound));
  EXPECT_FALSE(unfenced.closed());

  // Once it has passed, the work that writes nothing is closed and joined;
  // the work that writes is still waited for, not closed.
  clock->advance(1s);
  EXPECT_TRUE(wait_until([&] { return unfenced.closed(); })) << "the bound passed and the work ran on";
  EXPECT_TRUE(wait_until([] { return left_threads() == 1; }));
  EXPECT_FALSE(fenced.closed()) << "the bound closed work that writes";

  clock->advance(kFenceBound * 10);
  EXPECT_FALSE(clock->next_wake().has_value()) << "the keeper keeps a bound for work that writes";
  EXPECT_FALSE(fenced.closed());
  EXPECT_EQ(left_threads(), 1u);
  // Its reply has come: it is joined.
  fenced.end();
  EXPECT_TRUE(wait_until([] { return left_threads() == 0; }));
  EXPECT_FALSE(fenced.closed());
}

// Work kept before an application came gets its whole bound again on the
// application's clock, and the application's end gives the keeper back its
// clock of before: a second application's clock is the one that counts.
TEST(LeftWorkKeeper, WorkKeptBeforeTheApplicationGetsItsWholeBoundOnItsClock) {
  ASSERT_EQ(left_threads(), 0u);
  ASSERT_OK(start_keeper());
  HeldPiece early;
  hand_over(early.left_work());
  auto first = std::make_shared<ManualClock>();
  auto second = std::make_shared<ManualClock>();
  {
    AppHarness gone(closed_env()->with_clock(first));
    ASSERT_TRUE(keeper_sleeps_on(*first, first->now() + kFenceBound));
  }
  AppHarness app(closed_env()->with_clock(second));
  const Deadline joined = second->now();
  ASSERT_TRUE(keeper_sleeps_on(*second, joined + kFenceBound));
  EXPECT_FALSE(first->next_wake().has_value()) << "the keeper still sleeps on an ended application's clock";
  first->advance(kFenceBound * 2);
  EXPECT_FALSE(early.closed()) << "the clock of an application that has ended still counts";
  second->advance(kFenceBound);
  EXPECT_TRUE(wait_until([&] { return early.closed(); }));
  EXPECT_TRUE(wait_until([] { return left_threads() == 0; }));
}

}  // namespace
}  // namespace mg::transfer
