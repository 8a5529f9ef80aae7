// OwnedThread: its owner sees its end and joins it on every way out; a
// thread the system will not make is an error, never an exception or an
// abort (for ThreadSet and the timer queue too).

#include "core/owned_thread.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/clock.hpp"
#include "core/thread_set.hpp"
#include "core/timer_queue.hpp"
#include "refused_threads.hpp"
#include "testing.hpp"
#include "thread_names.hpp"

namespace mg {
namespace {

using namespace std::chrono_literals;

// The address space this process has mapped, in bytes.
rlim_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
  }
  return 0;
}

TEST(OwnedThread, ItsOwnerSeesItsEndAndItIsNamed) {
  std::atomic<bool> go{false};
  auto started = OwnedThread::start("mg-test-owned", [&] {
    while (!go.load()) std::this_thread::sleep_for(1ms);
  });
  ASSERT_OK(started);
  OwnedThread thread = std::move(*started);
  EXPECT_TRUE(thread.joinable());
  EXPECT_FALSE(thread.ended());
  EXPECT_EQ(thread.wait(CancelToken(), deadline_after(20ms)), WaitResult::timed_out);
  EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("mg-test-owned") == 1; }, 20s));
  go.store(true);
  EXPECT_EQ(thread.wait(CancelToken(), deadline_after(20s)), WaitResult::ready);
  EXPECT_TRUE(thread.ended());
  thread.join();
  EXPECT_FALSE(thread.joinable());
  // A thread that was never started has ended.
  EXPECT_TRUE(OwnedThread().ended());
}

// The way out of a scope that its thread waits on: the stop runs first, so
// the join returns, and what the body held is gone before its end is told.
TEST(OwnedThread, ItsStopEndsItsWaitBeforeTheJoinOnEveryWayOut) {
  CancelToken closed;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> weak = held;
  {
    auto started =
        OwnedThread::start("mg-test-stop", [closed, held = std::move(held)] { (void)wait_for_cancel(closed); });
    ASSERT_OK(started);
    OwnedThread thread = std::move(*started);
    thread.set_stop([closed]() mutable { closed.cancel(); });
    // The scope ends with the thread still waiting.
  }
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(closed.is_cancelled());
}

// A body that throws ends its work visibly: its stop runs, whether the
// owner set it before the throw or after, so whoever waits on the work is
// let go; the failure is handed on by the thread and kept for the owner,
// and what the body held is gone before its end is told.
TEST(OwnedThread, ABodyThatThrowsRunsItsStopAndLeavesItsFailure) {
  for (const bool stop_set_first : {true, false}) {
    SCOPED_TRACE(stop_set_first ? "stop set before the throw" : "stop set after the throw");
    CancelToken go;
    CancelToken closed;
    std::atomic<int> stops{0};
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> weak = held;
    std::optional<AppError> handed;
    auto started = OwnedThread::start(
        "mg-test-throw",
        [go, held = std::move(held)] {
          (void)wait_for_cancel(go);
          throw std::runtime_error("the reader broke");
        },
        [&handed](const AppError& error) { handed = error; });
    ASSERT_OK(started);
    OwnedThread thread = std::move(*started);
    auto stop = [closed, &stops]() mutable {
      ++stops;
      closed.cancel();
    };
    if (stop_set_first) thread.set_stop(stop);
    go.cancel();
    ASSERT_EQ(thread.wait(CancelToken(), deadline_after(20s)), WaitResult::ready);
    if (!stop_set_first) thread.set_stop(stop);
    // The consumer's wait ends without the owner doing anything.
    EXPECT_EQ(wait_for_cancel(closed, deadline_after(20s)), WaitResult::cancelled);
    EXPECT_TRUE(weak.expired());
    ASSERT_TRUE(thread.failure().has_value());
    EXPECT_EQ(thread.failure()->code(), "other");
    EXPECT_NE(thread.failure()->to_text().find("the reader broke"), std::string::npos) << thread.failure()->to_text();
    ASSERT_TRUE(handed.has_value());
    EXPECT_EQ(handed->to_text(), thread.failure()->to_text());
    thread.join();
    // The stop ran once, the join that the owner asked for adding nothing.
    EXPECT_EQ(stops.load(), 1);
  }
  // A body that returns leaves no failure, and its stop unrun.
  std::atomic<int> stops{0};
  auto started = OwnedThread::start("mg-test-throw", [] {});
  ASSERT_OK(started);
  started->set_stop([&stops] { ++stops; });
  ASSERT_EQ(started->wait(CancelToken(), deadline_after(20s)), WaitResult::ready);
  started->join();
  EXPECT_FALSE(started->failure().has_value());
  EXPECT_EQ(stops.load(), 0);
}

// A refused start runs nothing and destroys its body on the caller's
// thread; the owner types say why, with the thread's name.
TEST(OwnedThread, ARefusedThreadIsAnErrorAndItsBodyIsDestroyedUnrun) {
  testing::RefusedThreads refusing("mg-test-no");
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> weak = held;
  std::atomic<int> ran{0};
  auto refused = OwnedThread::start("mg-test-no", [&ran, held = std::move(held)] { ++ran; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "noThread");
  EXPECT_EQ(refused.error().params().at("thread"), "mg-test-no");
  EXPECT_TRUE(refused.error().detail().has_value());
  EXPECT_TRUE(weak.expired());

  ThreadSet set;
  auto set_refused = set.start("mg-test-no-set", [&ran] { ++ran; });
  EXPECT_ERROR(set_refused, "noThread");
  EXPECT_EQ(set.running(), 0u);
  // Other names go on.
  ASSERT_OK(set.start("mg-test-yes", [&ran] { ++ran; }));
  EXPECT_TRUE(set.stop(20s));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_ERROR(set.start("mg-test-yes", [] {}), "other");
}

// A timer queue whose thread was refused keeps its callbacks: the next
// callback that finds a thread runs them all in their order.
TEST(OwnedThread, ATimerQueueRefusedItsThreadKeepsItsCallbacks) {
  TimerQueue timers(real_clock(), "mg-test-timers");
  std::atomic<int> ran{0};
  {
    testing::RefusedThreads refusing("mg-test-timers");
    (void)timers.at(real_clock()->now(), [&ran] { ran += 1; });
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(timers.pending(), 1u);
  (void)timers.at(real_clock()->now(), [&ran] { ran += 10; });
  EXPECT_TRUE(testing::wait_until([&] { return ran.load() == 11; }, 20s));
}

// The real refusal: in a process of its own whose address space has room
// for no thread's stack, the system refuses the thread (std::thread would
// throw), and the owner types answer "noThread"; with room again, threads
// start. A child made by re-running this test program starts with no
// thread stacks cached to reuse.
TEST(OwnedThreadDeathTest, TheSystemsRefusalIsAnErrorNeverAnAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit before{};
        getrlimit(RLIMIT_AS, &before);
        rlimit capped = before;
        // Room for the heap to grow a little, none for a stack of 8 MiB.
        capped.rlim_cur = mapped_bytes() + rlim_t{2} * 1024 * 1024;
        if (setrlimit(RLIMIT_AS, &capped) != 0) _exit(10);
        auto owned = OwnedThread::start("mg-test-cap", [] {});
        ThreadSet set;
        auto in_set = set.start("mg-test-cap-set", [] {});
        if (owned || owned.error().code() != "noThread") _exit(11);
        if (in_set || in_set.error().code() != "noThread") _exit(12);
        if (setrlimit(RLIMIT_AS, &before) != 0) _exit(13);
        auto again = OwnedThread::start("mg-test-cap", [] {});
        if (!again) _exit(14);
        again->join();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mg
