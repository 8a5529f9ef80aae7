// The keeper of left work belongs to one application (its runtime's) and
// keeps the bound of work that writes nothing on that application's clock,
// so these tests step a ManualClock past it instead of waiting for it; work
// that writes is never closed on a timer, however far the clock goes, only
// by the end, as the program's exit ends it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/setup.hpp"
#include "app_harness.hpp"
#include "core/clock.hpp"
#include "held_piece.hpp"
#include "refused_threads.hpp"
#include "testing.hpp"
#include "transfer/left_work_keeper.hpp"
#include "vault/credential_store.hpp"

namespace mg::transfer {
namespace {

using namespace std::chrono_literals;
using mg::testing::AppHarness;
using mg::testing::closed_env;
using mg::testing::RefusedThreads;
using mg::testing::wait_until;
using testing::HeldPiece;

// The keeper sleeps on the application's clock while a bound is pending,
// and nowhere else: the test waits for it to reach that sleep before it
// steps the time.
bool keeper_sleeps_on(const ManualClock& clock, Deadline bound) {
  return wait_until([&] { return clock.next_wake() == bound; });
}

LeftWorkKeeper& keeper_of(const AppHarness& app) { return *app.runtime()->left_work(); }

TEST(LeftWorkKeeper, TheBoundOfWorkThatWritesNothingPassesOnTheApplicationsClock) {
  auto clock = std::make_shared<ManualClock>();
  AppHarness app(closed_env()->with_clock(clock));
  ASSERT_NE(app.runtime(), nullptr);
  LeftWorkKeeper& keeper = keeper_of(app);
  ASSERT_EQ(keeper.left(), 0u);
  HeldPiece unfenced;
  HeldPiece fenced;
  const Deadline handed = clock->now();
  keeper.hand_over(unfenced.left_work());
  keeper.hand_over(fenced.left_work("keeperdb", "target"));
  ASSERT_TRUE(keeper_sleeps_on(*clock, handed + kLeftWorkBound));
  EXPECT_EQ(keeper.left(), 2u);

  // Just short of the bound nothing is closed: the keeper sleeps on.
  clock->advance(kLeftWorkBound - 1s);
  ASSERT_TRUE(keeper_sleeps_on(*clock, handed + kLeftWorkBound));
  EXPECT_FALSE(unfenced.closed());

  // Once it has passed, the work that writes nothing is closed and joined;
  // the work that writes is still waited for, not closed.
  clock->advance(1s);
  EXPECT_TRUE(wait_until([&] { return unfenced.closed(); })) << "the bound passed and the work ran on";
  EXPECT_TRUE(wait_until([&] { return keeper.left() == 1; }));
  EXPECT_FALSE(fenced.closed()) << "the bound closed work that writes";

  clock->advance(kLeftWorkBound * 10);
  EXPECT_FALSE(clock->next_wake().has_value()) << "the keeper keeps a bound for work that writes";
  EXPECT_FALSE(fenced.closed());
  EXPECT_EQ(keeper.left(), 1u);
  // Its reply has come: it is joined.
  fenced.end();
  EXPECT_TRUE(wait_until([&] { return keeper.left() == 0; }));
  EXPECT_FALSE(fenced.closed());
}

// Two applications in one process keep their left work apart: the clock of
// the one does not close the other's work, and the end of the one (as the
// program's exit ends its keeper) closes what is still on its way in it,
// work that writes included, and nothing of the other's.
TEST(LeftWorkKeeper, EachApplicationKeepsAndEndsItsOwnLeftWork) {
  auto first_clock = std::make_shared<ManualClock>();
  auto second_clock = std::make_shared<ManualClock>();
  AppHarness first(closed_env()->with_clock(first_clock));
  AppHarness second(closed_env()->with_clock(second_clock));
  ASSERT_NE(first.runtime(), nullptr);
  ASSERT_NE(second.runtime(), nullptr);
  HeldPiece unfenced;
  HeldPiece fenced;
  HeldPiece other;
  keeper_of(first).hand_over(unfenced.left_work());
  keeper_of(first).hand_over(fenced.left_work("keeperdb", "target"));
  keeper_of(second).hand_over(other.left_work("keeperdb", "other"));
  ASSERT_TRUE(keeper_sleeps_on(*first_clock, first_clock->now() + kLeftWorkBound));
  EXPECT_FALSE(second_clock->next_wake().has_value()) << "the second application keeps a bound it was never given";

  second_clock->advance(kLeftWorkBound * 2);
  EXPECT_FALSE(unfenced.closed()) << "another application's clock closed the work";
  EXPECT_EQ(keeper_of(first).left(), 2u);
  EXPECT_EQ(keeper_of(second).left(), 1u);

  // The end waits until the margin before its deadline, then closes what
  // is left and joins it.
  EXPECT_EQ(keeper_of(first).end(deadline_after(kExitCloseMargin + 100ms)), 0u);
  EXPECT_TRUE(unfenced.closed());
  EXPECT_TRUE(fenced.closed()) << "the end left work that writes on its way";
  EXPECT_EQ(keeper_of(first).left(), 0u);
  EXPECT_FALSE(other.closed()) << "one application's end closed another's work";
  EXPECT_EQ(keeper_of(second).left(), 1u);
  other.end();
  EXPECT_TRUE(wait_until([&] { return keeper_of(second).left() == 0; }));
}

// A keeper without its thread (the system made none, or its application
// has ended) takes nothing over: whoever hands work over waits for it
// there, so no thread is let go and none is left unjoined.
TEST(LeftWorkKeeper, WithoutItsThreadTheWorkIsWaitedForWhereItIsHanded) {
  struct Case {
    std::string name;
    bool refuse_thread;
  };
  const Case cases[] = {{"thread refused", true}, {"keeper closed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RefusedThreads> refused;
    if (c.refuse_thread) refused.emplace("mg-left-work");
    LeftWorkKeeper keeper(real_clock());
    const Status started = keeper.start();
    if (c.refuse_thread) {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().code(), "noThread");
    } else {
      ASSERT_OK(started);
      keeper.close();
    }
    // A piece that ends a moment after it is handed over: the hand-over
    // returns only once it has ended and been joined.
    HeldPiece piece;
    std::atomic<bool> ended{false};
    auto ender = OwnedThread::start("mg-test-ender", [&] {
      std::this_thread::sleep_for(50ms);
      ended.store(true);
      piece.end();
    });
    ASSERT_TRUE(ender.has_value());
    keeper.hand_over(piece.left_work());
    EXPECT_TRUE(ended.load()) << "the hand-over returned before its work had ended";
    EXPECT_EQ(keeper.left(), 0u);
    EXPECT_FALSE(piece.closed());
    ender->join();
  }
}

// The program does not start without the keeper's thread: its exit would
// need to make one.
TEST(LeftWorkKeeper, TheApplicationDoesNotStartWithoutItsKeepersThread) {
  RefusedThreads refused("mg-left-work");
  mg::testing::TempDir dir;
  ipc::StateRegistry states;
  auto ready = app::setup_states(
      states, app::SetupInputs{dir.path(), std::make_unique<vault::MemoryCredentialStore>(), {64, 1, 1}, closed_env()});
  ASSERT_FALSE(ready.has_value());
  EXPECT_EQ(ready.error().code(), "noThread");
}

}  // namespace
}  // namespace mg::transfer
