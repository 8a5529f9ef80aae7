/*
 * Runs real threads and callbacks against a CancelToken and the wait helpers that take one. Copies
 * of a token share one cancelled state, so a cancel through one copy has to end sleeps, plain
 * waits and condition waits begun with another, and run the callbacks registered on it. Waits
 * report ready, timed_out or cancelled, and the last test fixes which wins: a condition that holds
 * comes before a cancelled token.
 */
#include "core/cancel.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "core/wait.hpp"
#include "testing.hpp"

namespace mg {
namespace {

using namespace std::chrono_literals;

// Long enough never to end by itself while a test runs; a broken wake-up
// shows as a failed outcome, not as a hang.
using mg::testing::kLong;

TEST(CancelToken, CancelWakesEveryWaiterOfEveryCopy) {
  CancelToken token;
  constexpr int kWaiters = 6;
  std::latch started(kWaiters);
  std::mutex mutex;
  std::condition_variable_any cv;
  // Starts at ready, which the final check rejects, so a slot left unwritten fails too. Each
  // thread writes only its own slot and is joined before the read, so the vector needs no lock.
  std::vector<WaitResult> results(kWaiters, WaitResult::ready);
  std::vector<std::thread> threads;
  threads.reserve(kWaiters);
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i, copy = token] {
      started.count_down();
      // Six waiters give two of each kind: 0 and 3 sleep, 1 and 4 wait on the token alone, 2 and 5
      // wait on a condition that never holds and that nobody notifies.
      switch (i % 3) {
        case 0:
          results[i] = sleep_for(kLong, copy);
          break;
        case 1:
          results[i] = wait_for_cancel(copy, deadline_after(kLong));
          break;
        default: {
          std::unique_lock lock(mutex);
          results[i] = wait_until(cv, lock, copy, deadline_after(kLong), [] { return false; });
        }
      }
    });
  }
  started.wait();
  std::this_thread::sleep_for(20ms);  // let them reach their waits (not needed for correctness)
  CancelToken other_copy = token;     // NOLINT(performance-unnecessary-copy-initialization): a copy cancels
  other_copy.cancel();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(results[i], WaitResult::cancelled) << "waiter " << i;
}

TEST(CancelToken, CancellationIsStickyAndSharedDroppingACopyIsNot) {
  CancelToken token;
  {
    CancelToken dropped = token;  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
    EXPECT_TRUE(dropped == token);
  }
  EXPECT_FALSE(token.is_cancelled());
  EXPECT_FALSE(token.stop_token().stop_requested());
  // Both tokens are uncancelled here, so equality is about sharing one state, not about being in a
  // like state.
  EXPECT_FALSE(CancelToken() == token);

  CancelToken copy = token;  // NOLINT(performance-unnecessary-copy-initialization): a copy cancels
  copy.cancel();
  copy.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(CancelToken(token).is_cancelled());
  EXPECT_TRUE(token.stop_token().stop_requested());
  EXPECT_EQ(sleep_for(kLong, token), WaitResult::cancelled);
  EXPECT_EQ(wait_for_cancel(token), WaitResult::cancelled);
}

TEST(CancelToken, CallbacksRunOnCancelOrAtOnceWhenAlreadyCancelled) {
  CancelToken token;
  std::atomic<int> calls{0};
  {
    // Adds 100 so that a callback still registered after its scope would give 101 below, not a
    // believable 1.
    CancelCallback unregistered(token, [&] { calls += 100; });
  }
  CancelCallback cb(token, [&] { ++calls; });
  EXPECT_EQ(calls.load(), 0);
  token.cancel();
  EXPECT_EQ(calls.load(), 1);
  CancelCallback late(token, [&] { ++calls; });
  EXPECT_EQ(calls.load(), 2);
}

TEST(Wait, OutcomesOfConditionWaitsAndSleeps) {
  std::mutex mutex;
  std::condition_variable_any cv;
  bool flag = false;
  CancelToken token;
  std::unique_lock lock(mutex);
  EXPECT_EQ(wait_until(cv, lock, token, deadline_after(10ms), [&] { return flag; }), WaitResult::timed_out);
  EXPECT_EQ(sleep_for(1ms, token), WaitResult::ready);
  EXPECT_EQ(wait_for_cancel(token, deadline_after(1ms)), WaitResult::timed_out);

  // The test holds the mutex until the wait below releases it, so the flag cannot turn true before
  // that wait has checked it.
  std::thread setter([&] {
    std::lock_guard guard(mutex);
    flag = true;
    cv.notify_all();
  });
  EXPECT_EQ(wait_until(cv, lock, token, deadline_after(kLong), [&] { return flag; }), WaitResult::ready);
  lock.unlock();
  setter.join();

  // A condition that already holds is ready even on a cancelled token.
  token.cancel();
  lock.lock();
  EXPECT_EQ(wait_until(cv, lock, token, no_deadline(), [&] { return flag; }), WaitResult::ready);
  flag = false;
  EXPECT_EQ(wait_until(cv, lock, token, no_deadline(), [&] { return flag; }), WaitResult::cancelled);
}

}  // namespace
}  // namespace mg
