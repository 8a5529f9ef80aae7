#include "core/executor.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/oneshot.hpp"
#include "core/thread_name.hpp"
#include "testing.hpp"

namespace mg {
namespace {

using namespace std::chrono_literals;

using mg::testing::kLong;

// Counts arrivals; each arrival can wait, with a deadline, for a number of
// arrivals to be reached.
class Rendezvous {
 public:
  void arrive() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  bool wait_for_count(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kLong, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(Executor, GrowsSoThatBlockedTasksNeverStarveANewOne) {
  Executor pool(Executor::Options{.min_threads = 2, .idle_timeout = 30s, .thread_name = "mg-test"});
  constexpr int kBlocking = 12;
  Rendezvous started;
  std::atomic<int> saw_all{0};
  std::latch done(kBlocking + 1);
  // Each blocking task waits until every task, the last one included, has
  // started; a pool that does not grow never gets there.
  for (int i = 0; i < kBlocking + 1; ++i) {
    ASSERT_TRUE(pool.spawn([&] {
      started.arrive();
      if (started.wait_for_count(kBlocking + 1)) ++saw_all;
      done.count_down();
    }));
  }
  done.wait();
  EXPECT_EQ(saw_all.load(), kBlocking + 1);
  EXPECT_GE(pool.thread_count(), static_cast<size_t>(kBlocking + 1));
}

TEST(Executor, StopsGrowingAtItsCeilingAndQueuesTheRest) {
  Executor pool(Executor::Options{.min_threads = 1, .max_threads = 3, .idle_timeout = 30s, .thread_name = "mg-test"});
  std::latch blocked(3);
  std::latch release(1);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.spawn([&] {
      blocked.count_down();
      release.wait();
    }));
  }
  blocked.wait();
  // Beyond the ceiling tasks wait for a thread instead of starting one.
  std::atomic<int> ran{0};
  std::latch queued_done(200);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(pool.spawn([&] {
      ++ran;
      queued_done.count_down();
    }));
  }
  EXPECT_EQ(pool.thread_count(), 3u);
  EXPECT_EQ(pool.queued_count(), 200u);
  EXPECT_EQ(ran.load(), 0);
  release.count_down();
  queued_done.wait();
  EXPECT_EQ(ran.load(), 200);
  EXPECT_LE(pool.thread_count(), 3u);
}

TEST(Executor, QueuedTasksStartInArrivalOrder) {
  Executor pool(Executor::Options{.min_threads = 1, .max_threads = 1, .idle_timeout = 30s, .thread_name = "mg-test"});
  std::latch blocked(1);
  std::latch release(1);
  ASSERT_TRUE(pool.spawn([&] {
    blocked.count_down();
    release.wait();
  }));
  blocked.wait();
  std::vector<int> order;  // one thread: no lock needed
  std::latch done(10);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pool.spawn([&, i] {
      order.push_back(i);
      done.count_down();
    }));
  }
  release.count_down();
  done.wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Executor, ReusesIdleThreadsAndRetiresThemDownToTheFloor) {
  Executor pool(Executor::Options{.min_threads = 1, .idle_timeout = 20ms, .thread_name = "mg-test"});
  std::latch first(4);
  std::latch release(1);
  for (int i = 0; i < 4; ++i) {
    pool.spawn([&] {
      first.count_down();
      release.wait();
    });
  }
  first.wait();
  EXPECT_EQ(pool.thread_count(), 4u);
  release.count_down();
  // Down to the floor, and the thread that stayed is idle: under load it may
  // still be finishing its task when the other three have retired.
  EXPECT_TRUE(mg::testing::wait_until([&] { return pool.thread_count() == 1 && pool.idle_count() == 1; }, kLong))
      << pool.thread_count();

  // Sequential tasks are served by the thread that stayed.
  for (int i = 0; i < 20; ++i) {
    auto [tx, rx] = OneShot<int>::create();
    pool.spawn([tx = std::move(tx), i]() mutable { std::move(tx).send(i); });
    EXPECT_EQ(*rx.wait(CancelToken(), deadline_after(kLong)), i);
    EXPECT_TRUE(mg::testing::wait_until([&] { return pool.idle_count() != 0; }, kLong));
  }
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(Executor, ContainsExceptionsAndNamesItsThreads) {
  Executor pool(Executor::Options{.min_threads = 1, .idle_timeout = 30s, .thread_name = "mg-worker"});
  pool.spawn([] { throw std::runtime_error("escaped"); });
  pool.spawn([] { throw 42; });
  auto [tx, rx] = OneShot<std::string>::create();
  pool.spawn([tx = std::move(tx)]() mutable { std::move(tx).send(current_thread_name()); });
  auto name = rx.wait(CancelToken(), deadline_after(kLong));
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "mg-worker");

  Executor long_name(
      Executor::Options{.min_threads = 1, .idle_timeout = 30s, .thread_name = "a-very-long-thread-name"});
  auto [tx2, rx2] = OneShot<std::string>::create();
  long_name.spawn([tx2 = std::move(tx2)]() mutable { std::move(tx2).send(current_thread_name()); });
  EXPECT_EQ(*rx2.wait(CancelToken(), deadline_after(kLong)), "a-very-long-thr");
}

TEST(Executor, ShutdownWaitsForRunningTasksAndRefusesNewOnes) {
  Executor pool;
  std::latch running(1);
  std::latch release(1);
  std::atomic<bool> finished{false};
  pool.spawn([&] {
    running.count_down();
    release.wait();
    std::this_thread::sleep_for(10ms);
    finished = true;
  });
  running.wait();
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release.count_down();
  });
  pool.shutdown();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(pool.thread_count(), 0u);
  releaser.join();

  // A refused task is dropped unrun; its reply channel reports the drop.
  auto [tx, rx] = OneShot<int>::create();
  EXPECT_FALSE(pool.spawn([tx = std::move(tx)]() mutable { std::move(tx).send(1); }));
  EXPECT_EQ(rx.wait().status(), ReceiveStatus::closed);
  pool.shutdown();
}

// The work shares end where their last reference goes: elsewhere, once
// their running tasks have ended; on one of their own threads (a task held
// it), without waiting for that thread.
TEST(WorkShares, EndWhereTheirLastReferenceGoes) {
  auto work = std::make_shared<WorkShares>();
  auto [tx, rx] = OneShot<int>::create();
  std::atomic<bool> ended{false};
  ASSERT_TRUE(spawn_work(work.get(), CallerKind::sampler, [&ended, tx = std::move(tx)]() mutable {
    std::move(tx).send(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = true;
  }));
  EXPECT_EQ(*rx.wait(CancelToken(), deadline_after(kLong)), 5);
  work.reset();
  EXPECT_TRUE(ended.load()) << "the shares ended before their running task";

  work = std::make_shared<WorkShares>();
  auto [done, gone] = OneShot<bool>::create();
  struct HoldsLast {
    std::shared_ptr<WorkShares> work;
    std::optional<OneShot<bool>::Sender> done;
    HoldsLast(std::shared_ptr<WorkShares> w, OneShot<bool>::Sender d) : work(std::move(w)), done(std::move(d)) {}
    HoldsLast(HoldsLast&& other) noexcept
        : work(std::move(other.work)), done(std::exchange(other.done, std::nullopt)) {}
    ~HoldsLast() {
      if (!done) return;
      work.reset();
      std::move(*done).send(true);
    }
  };
  ASSERT_TRUE(spawn_work(work.get(), CallerKind::capture, [holds = HoldsLast(work, std::move(done))] {}));
  work.reset();
  EXPECT_TRUE(gone.wait(CancelToken(), deadline_after(kLong)).has_value())
      << "the shares' end waited for the thread it ended on";
  // No shares: nothing runs.
  EXPECT_FALSE(spawn_work(nullptr, CallerKind::preview, [] { ADD_FAILURE() << "ran without shares"; }));
}

// A gate that tasks wait at until it opens or their own token is cancelled.
class Gate {
 public:
  // Waits; true when the gate opened, false when `token` was cancelled.
  bool wait(const CancelToken& token) {
    // Ended after the lock is let go: its end waits for a wake that may be
    // waiting for the lock.
    std::stop_callback wake(token.stop_token(), [this] {
      std::lock_guard inner(mutex_);
      cv_.notify_all();
    });
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait_for(lock, kLong, [&] { return open_ || token.is_cancelled(); });
    --waiting_;
    return open_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

TEST(Share, OneCallersSlowTasksLeaveAnothersTheirThreads) {
  Executor pool(Executor::Options{.min_threads = 0, .max_threads = 4, .thread_name = "mg-test"});
  Share slow(pool, {CallerKind::page, 2, 8});
  Share quick(pool, {CallerKind::window, 2, 8});
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(slow.spawn([&] {
      gate.wait(CancelToken());
      ++ran;
    }));
  }
  ASSERT_TRUE(mg::testing::wait_until([&] { return gate.waiting() == 2; }));
  EXPECT_EQ(slow.running(), 2u);
  EXPECT_EQ(slow.queued(), 3u);
  // The other caller's task runs while the first one's wait, never behind
  // them, and knows whose work it does.
  auto [sent, received] = OneShot<CallerKind>::create();
  ASSERT_TRUE(quick.spawn([reply = std::move(sent)]() mutable { std::move(reply).send(current_caller()); }));
  auto caller = received.wait(CancelToken(), deadline_after(kLong));
  ASSERT_TRUE(caller.has_value());
  EXPECT_EQ(*caller, CallerKind::window);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(current_caller(), CallerKind::none);
  // The waiting ones run in turn, never more than two at once.
  gate.open();
  ASSERT_TRUE(mg::testing::wait_until([&] { return ran.load() == 5; }));
  EXPECT_TRUE(mg::testing::wait_until([&] { return slow.running() == 0 && slow.queued() == 0; }));
  EXPECT_LE(pool.thread_count(), 4u);
}

TEST(Share, TasksWhoseCallersWentNeverRunAndFreeTheirPlace) {
  Executor pool(Executor::Options{.min_threads = 0, .max_threads = 1, .thread_name = "mg-test"});
  Share share(pool, {CallerKind::page, 1, 2});
  Gate gate;
  const CancelToken first;
  std::atomic<bool> bound_to_thread{false};
  ASSERT_TRUE(share.spawn(
      [&] {
        // The caller's token is bound to the task's thread.
        bound_to_thread = ThreadCancel::current() != nullptr && *ThreadCancel::current() == first;
        gate.wait(first);
      },
      first));
  ASSERT_TRUE(mg::testing::wait_until([&] { return gate.waiting() == 1; }));
  std::atomic<int> ran{0};
  const CancelToken gone_a;
  const CancelToken gone_b;
  ASSERT_TRUE(share.spawn([&] { ++ran; }, gone_a));
  ASSERT_TRUE(share.spawn([&] { ++ran; }, gone_b));
  // The queue is full.
  EXPECT_FALSE(share.spawn([&] { ++ran; }));
  // Both waiting callers go: their places are taken by new tasks.
  gone_a.cancel();
  gone_b.cancel();
  ASSERT_TRUE(share.spawn([&] { ran += 10; }));
  EXPECT_EQ(share.queued(), 1u);
  // The running task's caller goes: it ends, and only the live task runs.
  first.cancel();
  ASSERT_TRUE(mg::testing::wait_until([&] { return ran.load() == 10 && share.running() == 0; }));
  EXPECT_TRUE(bound_to_thread.load());
  EXPECT_EQ(ran.load(), 10);
}

// One group (a browser tab) holding its tasks takes no more than its part
// of the share: the other groups' tasks run at once beside it, and, queued
// behind the group's waiting tasks, run before them when a place is left
// that the group may not take.
TEST(Share, OneGroupLeavesTheOthersTheirPlaces) {
  Executor pool(Executor::Options{.min_threads = 0, .max_threads = 4, .thread_name = "mg-test"});
  Share share(pool, {.caller = CallerKind::page, .max_running = 4, .max_queued = 16, .max_running_per_group = 3});
  Gate gate;
  std::mutex mutex;
  int a_running = 0;
  int a_most = 0;
  std::atomic<int> a_ran{0};
  std::vector<CancelToken> a_callers(6);
  for (const auto& caller : a_callers) {
    ASSERT_TRUE(share.spawn(
        [&, caller] {
          {
            std::lock_guard lock(mutex);
            a_most = std::max(a_most, ++a_running);
          }
          gate.wait(caller);
          {
            std::lock_guard lock(mutex);
            --a_running;
          }
          ++a_ran;
        },
        caller, "a"));
  }
  ASSERT_TRUE(mg::testing::wait_until([&] { return gate.waiting() == 3; }));
  EXPECT_EQ(share.queued(), 3u);
  // Another tab's tasks run at once, one after the other in the place left.
  std::atomic<int> b_ran{0};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(share.spawn([&] { ++b_ran; }, {}, "b"));
  ASSERT_TRUE(mg::testing::wait_until([&] { return b_ran.load() == 2; }));
  EXPECT_EQ(gate.waiting(), 3);
  EXPECT_EQ(share.queued(), 3u);

  // The share is full (three of "a", one of "b"): a task of "c" waits
  // behind the three of "a".
  Gate b_gate;
  ASSERT_TRUE(share.spawn([&] { b_gate.wait(CancelToken()); }, {}, "b"));
  ASSERT_TRUE(mg::testing::wait_until([&] { return b_gate.waiting() == 1; }));
  std::atomic<bool> c_ran{false};
  ASSERT_TRUE(share.spawn([&] { c_ran = true; }, {}, "c"));
  EXPECT_EQ(share.queued(), 4u);
  // A place of "a" is left: the first of "a" that waits takes it.
  a_callers[0].cancel();
  ASSERT_TRUE(mg::testing::wait_until([&] { return a_ran.load() == 1 && gate.waiting() == 3; }));
  EXPECT_EQ(share.queued(), 3u);
  EXPECT_FALSE(c_ran.load());
  // The place of "b" is left: "a" has its three, so "c" takes it, ahead of
  // the two of "a" queued before it.
  b_gate.open();
  ASSERT_TRUE(mg::testing::wait_until([&] { return c_ran.load(); }));
  EXPECT_EQ(share.queued(), 2u);
  EXPECT_EQ(gate.waiting(), 3);

  gate.open();
  ASSERT_TRUE(mg::testing::wait_until([&] { return a_ran.load() == 6; }));
  EXPECT_TRUE(mg::testing::wait_until([&] { return share.running() == 0 && share.queued() == 0; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(a_most, 3);
}

// With first places, a group that runs nothing gets a place at once however
// busy the others are: two groups holding every ordinary place leave a third
// group's task its place, one place per group, and its second task waits.
TEST(Share, AGroupWithNothingRunningGetsAPlaceAtOnce) {
  Executor pool(Executor::Options{.min_threads = 0, .max_threads = 6, .thread_name = "mg-test"});
  Share share(
      pool,
      {.caller = CallerKind::page, .max_running = 4, .max_queued = 16, .max_running_per_group = 3, .first_places = 2});
  Gate gate;
  for (const char* group : {"a", "a", "a", "b", "b", "b"}) {
    ASSERT_TRUE(share.spawn([&] { gate.wait(CancelToken()); }, {}, group));
  }
  ASSERT_TRUE(mg::testing::wait_until([&] { return gate.waiting() == 4; }));
  EXPECT_EQ(share.queued(), 2u);
  // "c" runs nothing: its first task runs at once, its second waits.
  Gate c_gate;
  std::atomic<int> c_ran{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(share.spawn(
        [&] {
          ++c_ran;
          c_gate.wait(CancelToken());
        },
        {}, "c"));
  }
  ASSERT_TRUE(mg::testing::wait_until([&] { return c_ran.load() == 1; }));
  EXPECT_EQ(share.running(), 5u);
  EXPECT_EQ(share.queued(), 3u);
  // So does "d"'s; "e" finds the first places taken and waits.
  std::atomic<bool> d_ran{false};
  std::atomic<bool> e_ran{false};
  Gate d_gate;
  ASSERT_TRUE(share.spawn(
      [&] {
        d_ran = true;
        d_gate.wait(CancelToken());
      },
      {}, "d"));
  ASSERT_TRUE(mg::testing::wait_until([&] { return d_ran.load(); }));
  ASSERT_TRUE(share.spawn([&] { e_ran = true; }, {}, "e"));
  EXPECT_FALSE(e_ran.load());
  EXPECT_EQ(share.queued(), 4u);
  // "d" ends: its first place goes to "e", which ran nothing.
  d_gate.open();
  ASSERT_TRUE(mg::testing::wait_until([&] { return e_ran.load(); }));
  c_gate.open();
  gate.open();
  EXPECT_TRUE(mg::testing::wait_until([&] { return share.running() == 0 && share.queued() == 0; }));
  EXPECT_EQ(c_ran.load(), 2);
  EXPECT_LE(pool.thread_count(), 6u);
}

// Each kind of the program's own work has a share of its own: one kind
// holding every place of its share leaves the others theirs. Previews and
// monitor looks keep no queue (their callers do the work themselves);
// samplers wait for their turn.
TEST(Share, TheWorkSharesKindsEachHaveTheirOwnShare) {
  WorkShares work;
  const CallerKind kinds[] = {CallerKind::preview, CallerKind::monitor_look, CallerKind::sampler, CallerKind::capture,
                              CallerKind::mcp_start};
  std::set<const Share*> seen;
  for (CallerKind kind : kinds) {
    EXPECT_EQ(work.of(kind).caller(), kind);
    EXPECT_TRUE(seen.insert(&work.of(kind)).second);
    EXPECT_EQ(&work.of(kind), &work.of(kind));
  }
  EXPECT_EQ(work.of(CallerKind::page).caller(), CallerKind::none);
  EXPECT_FALSE(seen.contains(&work.of(CallerKind::page)));

  struct Case {
    CallerKind kind;
    int running;  // places the kind's share has
    bool queues;  // whether one more waits for its turn, else is refused
  };
  const Case cases[] = {{CallerKind::sampler, 32, true},
                        {CallerKind::preview, 32, false},
                        {CallerKind::monitor_look, 32, false},
                        {CallerKind::capture, 16, true}};
  Gate gate;
  int held = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Share& share = work.of(c.kind);
    // Tasks of as many servers (groups) as places, for the shares that
    // bound a server's tasks.
    for (int i = 0; i < c.running; ++i) {
      ASSERT_TRUE(share.spawn([&] { gate.wait(CancelToken()); }, CancelToken(), "server " + std::to_string(i)));
    }
    held += c.running;
    ASSERT_TRUE(mg::testing::wait_until([&] { return gate.waiting() == held; }));
    auto ran = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(share.spawn([ran] { *ran = true; }, CancelToken(), "server 0"), c.queues);
    EXPECT_EQ(share.queued(), c.queues ? 1u : 0u);
    // Another kind's task runs at once.
    auto [sent, received] = OneShot<CallerKind>::create();
    ASSERT_TRUE(work.of(CallerKind::mcp_start).spawn([reply = std::move(sent)]() mutable {
      std::move(reply).send(current_caller());
    }));
    auto caller = received.wait(CancelToken(), deadline_after(kLong));
    ASSERT_TRUE(caller.has_value());
    EXPECT_EQ(*caller, CallerKind::mcp_start);
    EXPECT_FALSE(ran->load());
  }
  gate.open();
  for (const Case& c : cases) {
    EXPECT_TRUE(
        mg::testing::wait_until([&] { return work.of(c.kind).running() == 0 && work.of(c.kind).queued() == 0; }));
  }
}

// The owner ends the work shares while clients still hold them: the
// running task is cancelled and waited for, its thread joined, and every
// task after is refused.
TEST(WorkShares, ShutdownEndsTheWorkWhoeverHoldsThem) {
  auto work = std::make_shared<WorkShares>();
  const std::shared_ptr<WorkShares> client = work;
  Gate gate;
  std::atomic<bool> cancelled{false};
  ASSERT_TRUE(spawn_work(work.get(), CallerKind::sampler, [&] { cancelled = !gate.wait(*ThreadCancel::current()); }));
  ASSERT_TRUE(mg::testing::wait_until([&] { return gate.waiting() == 1; }));
  work->shutdown();
  EXPECT_TRUE(cancelled.load());
  EXPECT_EQ(work->pool().thread_count(), 0u);
  EXPECT_FALSE(spawn_work(client.get(), CallerKind::sampler, [] { ADD_FAILURE() << "ran after the end"; }));
  work.reset();
}

TEST(Share, StopsWithinItsBound) {
  Executor pool(Executor::Options{.min_threads = 0, .max_threads = 2, .thread_name = "mg-test"});
  Share share(pool, {CallerKind::agent, 1, 4});
  Gate gate;
  std::atomic<bool> cancelled{false};
  ASSERT_TRUE(share.spawn([&] { cancelled = !gate.wait(*ThreadCancel::current()); }));
  ASSERT_TRUE(mg::testing::wait_until([&] { return gate.waiting() == 1; }));
  std::atomic<bool> queued_ran{false};
  // What a dropped task holds is let go.
  auto held = std::make_shared<int>(1);
  ASSERT_TRUE(share.spawn([&, held] { queued_ran = true; }));
  held.reset();
  // Stopping cancels the running task, drops the queued one and refuses new ones.
  EXPECT_TRUE(share.stop(kLong));
  EXPECT_TRUE(cancelled.load());
  EXPECT_FALSE(queued_ran.load());
  EXPECT_EQ(share.running(), 0u);
  EXPECT_EQ(share.queued(), 0u);
  EXPECT_FALSE(share.spawn([&] { queued_ran = true; }));

  // A task that does not look at its token outlasts a short bound: stop
  // says so and returns.
  Share stubborn(pool, {CallerKind::page, 1, 1});
  Gate later;
  ASSERT_TRUE(stubborn.spawn([&] { later.wait(CancelToken()); }));
  ASSERT_TRUE(mg::testing::wait_until([&] { return later.waiting() == 1; }));
  EXPECT_FALSE(stubborn.stop(50ms));
  EXPECT_EQ(stubborn.running(), 1u);
  later.open();
  EXPECT_TRUE(stubborn.stop(kLong));
}

// A share's task that the pool took but never started (the pool was shut
// down while every thread was busy) gives its place back: the share stops
// at once, and what the task held is let go.
TEST(Share, ATaskThePoolDroppedUnrunGivesItsPlaceBack) {
  Executor pool(Executor::Options{.min_threads = 0, .max_threads = 1, .thread_name = "mg-test"});
  Gate gate;
  // The pool's one thread is busy outside the share.
  ASSERT_TRUE(pool.spawn([&] { gate.wait(CancelToken()); }));
  ASSERT_TRUE(mg::testing::wait_until([&] { return gate.waiting() == 1; }));
  Share share(pool, {CallerKind::page, 1, 1});
  std::atomic<bool> ran{false};
  auto held = std::make_shared<int>(1);
  ASSERT_TRUE(share.spawn([&ran, held] { ran = true; }));
  EXPECT_EQ(share.running(), 1u);  // its place is taken; it waits for a thread
  std::weak_ptr<int> watched = held;
  held.reset();
  std::thread stopper([&] { pool.shutdown(); });
  ASSERT_TRUE(mg::testing::wait_until([&] { return share.running() == 0; })) << "the place stays taken";
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(share.stop(0ms));
  gate.open();
  stopper.join();
  EXPECT_FALSE(ran.load());
}

// Tasks that wait for something that is no work of theirs (a writer waiting
// for a fence) give their places back meanwhile: the share's other tasks
// run at once, on threads above the pool's ceiling, while at most
// max_running of its tasks stand aside; the waiters take their places back
// when their wait ends, and a stop still cancels and waits for them.
TEST(Share, TasksStandingAsideLeaveTheirPlacesToOthers) {
  Executor pool(Executor::Options{.min_threads = 0, .max_threads = 2, .thread_name = "mg-test"});
  Share share(pool, {CallerKind::agent, 2, 16});
  Gate fence;
  std::atomic<int> aside{0};
  std::atomic<int> waited{0};
  // Three waiters: two stand aside, the third keeps its place.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(share.spawn([&] {
      ShareStepAside stepping;
      if (stepping.stepped_aside()) ++aside;
      (void)fence.wait(*ThreadCancel::current());
      ++waited;
    }));
  }
  ASSERT_TRUE(mg::testing::wait_until([&] { return fence.waiting() == 3; }));
  EXPECT_EQ(aside.load(), 2);
  EXPECT_EQ(share.running(), 1u) << "a waiter standing aside kept its place";
  // Another caller's quick task (an agent's find) is answered at once.
  auto [sent, received] = OneShot<int>::create();
  ASSERT_TRUE(share.spawn([reply = std::move(sent)]() mutable { std::move(reply).send(42); }));
  auto answer = received.wait(CancelToken(), deadline_after(kLong));
  ASSERT_TRUE(answer.has_value()) << "the quick task waited behind the waiters";
  EXPECT_EQ(*answer, 42);
  // The waiters end: their places come back and go.
  fence.open();
  ASSERT_TRUE(mg::testing::wait_until([&] { return waited.load() == 3 && share.running() == 0; }));

  // A stop cancels the tasks standing aside and waits for them.
  Gate held;
  std::atomic<bool> cancelled{false};
  ASSERT_TRUE(share.spawn([&] {
    ShareStepAside stepping;
    cancelled = !held.wait(*ThreadCancel::current());
  }));
  ASSERT_TRUE(mg::testing::wait_until([&] { return held.waiting() == 1; }));
  EXPECT_EQ(share.running(), 0u);
  EXPECT_TRUE(share.stop(kLong));
  EXPECT_TRUE(cancelled.load());

  // Outside a share's task nothing stands aside.
  ShareStepAside outside;
  EXPECT_FALSE(outside.stepped_aside());
}

}  // namespace
}  // namespace mg
