#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "core/cancel.hpp"
#include "core/mutex.hpp"
#include "core/wait.hpp"
#include "testing.hpp"

namespace mg {
namespace {

using namespace std::chrono_literals;

// Long enough never to end by itself while a test runs: a lost wake-up shows
// as a failed outcome, not as a hang.
using mg::testing::kLong;

// A counter behind a Mutex, the shape every waiting class has.
struct Box {
  Mutex mutex;
  CondVar changed;
  CondVarAny changed_any;
  int value MG_GUARDED_BY(mutex) = 0;

  void set(int v) {
    {
      MutexLock lock(mutex);
      value = v;
    }
    changed.notify_all();
    changed_any.notify_all();
  }
  // Whether another thread can take the mutex right now.
  bool free_elsewhere() {
    bool took = false;
    std::thread([&] {
      if (mutex.try_lock()) {
        took = true;
        mutex.unlock();
      }
    }).join();
    return took;
  }
};

TEST(CondVar, PredicateWaitsSeeEveryWriterAndKeepTheLockHeld) {
  // Many waiters on each kind of wait; one writer steps the value through
  // what each waits for. Each waiter sees its value with the lock held.
  Box box;
  constexpr int kWaiters = 8;
  std::vector<int> seen(kWaiters, -1);
  std::vector<bool> held(kWaiters, false);
  std::vector<std::thread> threads;
  threads.reserve(kWaiters);
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      MutexLock lock(box.mutex);
      auto reached = [&]() MG_REQUIRES(box.mutex) { return box.value >= i + 1; };
      switch (i % 4) {
        case 0:
          box.changed.wait(box.mutex, reached);
          break;
        case 1:
          EXPECT_TRUE(box.changed.wait_for(box.mutex, kLong, reached));
          break;
        case 2:
          EXPECT_TRUE(box.changed.wait_until(box.mutex, std::chrono::steady_clock::now() + kLong, reached));
          break;
        default:
          box.changed_any.wait(box.mutex, reached);
      }
      seen[i] = box.value;
      // The waiting thread holds the mutex again: nobody else can take it.
      held[i] = !box.free_elsewhere();
    });
  }
  for (int v = 1; v <= kWaiters; ++v) box.set(v);
  for (auto& t : threads) t.join();
  for (int i = 0; i < kWaiters; ++i) {
    EXPECT_GE(seen[i], i + 1) << "waiter " << i;
    EXPECT_TRUE(held[i]) << "waiter " << i;
  }
  // Every lock was handed back whole: the mutex is free and usable.
  EXPECT_TRUE(box.free_elsewhere());
}

TEST(CondVar, TimedWaitsEndFalseWhenThePredicateStaysFalseAndReleaseTheLockMeanwhile) {
  Box box;
  MutexLock lock(box.mutex);
  auto never = [&]() MG_REQUIRES(box.mutex) { return box.value < 0; };
  EXPECT_FALSE(box.changed.wait_for(box.mutex, 10ms, never));
  EXPECT_FALSE(box.changed.wait_until(box.mutex, std::chrono::steady_clock::now() + 10ms, never));
  EXPECT_FALSE(box.changed_any.wait_until(box.mutex, std::chrono::steady_clock::now() + 10ms, never));
  EXPECT_EQ(box.changed.wait_for(box.mutex, 10ms), std::cv_status::timeout);
  EXPECT_EQ(box.changed.wait_until(box.mutex, std::chrono::steady_clock::now() + 10ms), std::cv_status::timeout);
  // A predicate that already holds returns at once, whatever the time left.
  box.value = 3;
  auto three = [&]() MG_REQUIRES(box.mutex) { return box.value == 3; };
  EXPECT_TRUE(box.changed.wait_for(box.mutex, 0ms, three));
  EXPECT_TRUE(box.changed.wait_until(box.mutex, std::chrono::steady_clock::now() - 1s, three));

  // The lock is released while a thread waits: another thread gets in and
  // changes the value the wait is for.
  std::thread writer([&] { box.set(7); });
  EXPECT_TRUE(box.changed.wait_for(box.mutex, kLong, [&]() MG_REQUIRES(box.mutex) { return box.value == 7; }));
  lock.unlock();
  writer.join();
}

TEST(CondVarAny, AStopEndsTheWaitAndACancelTokenWaitSaysHow) {
  Box box;
  CancelToken token;
  std::atomic<bool> waiting{false};
  WaitResult result = WaitResult::ready;
  bool plain_stopped = true;
  std::thread waiter([&] {
    MutexLock lock(box.mutex);
    auto never = [&]() MG_REQUIRES(box.mutex) { return box.value < 0; };
    waiting = true;
    result = wait_until(box.changed_any, box.mutex, token, deadline_after(kLong), never);
    plain_stopped = box.changed_any.wait(box.mutex, token.stop_token(), never);
  });
  while (!waiting) std::this_thread::yield();
  token.cancel();
  waiter.join();
  EXPECT_EQ(result, WaitResult::cancelled);
  EXPECT_FALSE(plain_stopped);  // already stopped: returns the predicate's value

  MutexLock lock(box.mutex);
  CancelToken fresh;
  auto never = [&]() MG_REQUIRES(box.mutex) { return box.value < 0; };
  EXPECT_EQ(wait_until(box.changed_any, box.mutex, fresh, deadline_after(10ms), never), WaitResult::timed_out);
  // A condition that holds is ready, even with the token cancelled.
  box.value = 1;
  EXPECT_EQ(wait_until(box.changed_any, box.mutex, token, no_deadline(),
                       [&]() MG_REQUIRES(box.mutex) { return box.value == 1; }),
            WaitResult::ready);
}

}  // namespace
}  // namespace mg
