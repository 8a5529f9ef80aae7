// ThreadSet: the owner of threads knows when each has ended.

#include "core/thread_set.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "core/mutex.hpp"
#include "testing.hpp"
#include "thread_names.hpp"

namespace mg {
namespace {

using namespace std::chrono_literals;

// Holds tasks until opened.
class Latch {
 public:
  void open() {
    MutexLock lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    MutexLock lock(mutex_);
    changed_.wait(mutex_, [this]() MG_REQUIRES(mutex_) { return open_; });
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  bool open_ MG_GUARDED_BY(mutex_) = false;
};

// A wait that the bound passes leaves the threads the set's: a later wait
// sees them end and joins them; a stopped set starts nothing.
TEST(ThreadSet, KnowsWhenItsThreadsHaveEndedAndRefusesNewOnesOnceStopped) {
  ThreadSet threads;
  Latch latch;
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(threads.start("mg-test-set", [&] {
      latch.wait();
      ++ran;
    }));
  }
  EXPECT_EQ(threads.running(), 3u);
  EXPECT_FALSE(threads.wait(0ms));
  EXPECT_EQ(threads.running(), 3u);
  // Each names itself once it runs.
  EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("mg-test-set") == 3; }, 20s));

  latch.open();
  EXPECT_TRUE(threads.stop(20s));
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(threads.running(), 0u);
  // Joined; the system drops a joined thread from its list a moment later.
  EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("mg-test-set") == 0; }, 20s));
  EXPECT_FALSE(threads.start("mg-test-set", [&] { ++ran; }));
  EXPECT_EQ(ran.load(), 3);
}

// A task's state is released before the set hears of its end, and a task
// may hold the set's owner: the last holder drops it on the set's own
// thread, which neither waits for nor joins itself.
TEST(ThreadSet, ATaskMayEndItsOwnOwner) {
  struct Owner {
    ThreadSet threads;
  };
  auto owner = std::make_shared<Owner>();
  auto held = std::make_shared<int>(1);
  Latch latch;
  std::weak_ptr<Owner> weak = owner;
  ASSERT_TRUE(owner->threads.start("mg-test-own", [&latch, keep = owner, held] { latch.wait(); }));
  owner.reset();
  held.reset();
  latch.open();
  // The owner went with the task's state, on the task's own thread, which
  // then ends.
  EXPECT_TRUE(testing::wait_until([&] { return weak.expired(); }, 20s));
  EXPECT_TRUE(testing::wait_until([&] { return testing::threads_named("mg-test-own") == 0; }, 20s));
}

}  // namespace
}  // namespace mg
