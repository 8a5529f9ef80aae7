/*
 * Exercises run_job, which registers a job under an id, calls a body with it, turns the body's
 * value, error or exception into a record of the result and how it ended, and removes the entry.
 * Progress reported by a body goes through an event sink to a recording page, where the tests read
 * it back. Jobs share a limited number of places in the state's job_slots, and cancel_job reaches
 * a job through the token registered under its id. Tests that must hold a job midway run it on
 * another thread and fix the order of steps with one-shots or a condition variable.
 */
#include "state/job_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/oneshot.hpp"
#include "core/wait.hpp"
#include "ipc/event_sink.hpp"
#include "ipc/recording_page.hpp"
#include "testing.hpp"

namespace mg::state {
namespace {

using namespace std::chrono_literals;
using Json = mg::Json;

bool registered(AppState& state, const std::string& id) { return state.jobs.lock()->count(id) == 1; }

// An event sink with one page listening to "job-progress".
struct Progress {
  ipc::EventSink sink;
  std::shared_ptr<testing::RecordingPage> page = std::make_shared<testing::RecordingPage>();
  Progress() { sink.listen("job-progress", page, 1); }
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& [callback, message] : page->messages()) out.push_back(message["payload"].dump());
    return out;
  }
};

TEST(JobRunner, EndsAndRemovesTheJobOnEveryPath) {
  struct Case {
    const char* name;
    std::function<Result<int>(Job&)> body;
    JobEnd end;
    const char* code;  // null for a value
  };
  // A body can end by returning or by throwing. A returned error keeps its own code, and
  // job.cancelled alone gives the end "cancelled"; anything thrown becomes "other", even an int,
  // which a handler for std::exception would let through.
  const Case cases[] = {
      {"value", [](Job&) -> Result<int> { return 7; }, JobEnd::finished, nullptr},
      {"error", [](Job&) -> Result<int> { return fail(AppError("io").with_detail("disk full")); }, JobEnd::failed,
       "io"},
      {"cancelled", [](Job&) -> Result<int> { return fail(job_cancelled()); }, JobEnd::cancelled, "job.cancelled"},
      {"exception", [](Job&) -> Result<int> { throw std::runtime_error("boom"); }, JobEnd::failed, "other"},
      {"unknown exception", [](Job&) -> Result<int> { throw 42; }, JobEnd::failed, "other"},
  };
  for (const auto& c : cases) {
    AppState state;
    Progress progress;
    bool seen_registered = false;
    auto record = run_job(state, progress.sink, "job-1", [&](Job& job) {
      // Asked from inside the body, so the entry must be in place before the body starts, not
      // merely at some time during the run.
      seen_registered = registered(state, "job-1") && job.id() == "job-1";
      return c.body(job);
    });
    EXPECT_TRUE(seen_registered) << c.name;
    EXPECT_EQ(record.end, c.end) << c.name;
    if (c.code == nullptr) {
      ASSERT_OK(record.result);
      EXPECT_EQ(*record.result, 7);
    } else {
      EXPECT_ERROR(record.result, c.code);
    }
    EXPECT_FALSE(registered(state, "job-1")) << c.name;
    EXPECT_FALSE(cancel_job(state, "job-1")) << c.name;
  }
}

TEST(JobRunner, ExceptionTextBecomesTheDetail) {
  AppState state;
  ipc::EventSink sink;
  auto record = run_job(state, sink, "j", [](Job&) -> Result<std::string> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(record.result.has_value());
  EXPECT_EQ(record.result.error().detail(), std::optional<std::string>("boom"));
}

TEST(JobRunner, ProgressIsReportedUnderTheJobId) {
  AppState state;
  Progress progress;
  auto record = run_job(state, progress.sink, "export-3", [](Job& job) -> Result<std::monostate> {
    job.progress(0, std::nullopt);
    job.progress(1000, 2500);
    job.progress(2500, 2500, 4);
    return std::monostate{};
  });
  EXPECT_EQ(record.end, JobEnd::finished);
  // The payloads are compared as text, so the order of the keys counts too. A total not known is
  // sent as null, and a call without a third argument reports 0 failed.
  EXPECT_EQ(progress.payloads(), (std::vector<std::string>{
                                     R"({"jobId":"export-3","processed":0,"total":null,"failed":0,"waiting":null})",
                                     R"({"jobId":"export-3","processed":1000,"total":2500,"failed":0,"waiting":null})",
                                     R"({"jobId":"export-3","processed":2500,"total":2500,"failed":4,"waiting":null})",
                                 }));
}

TEST(JobRunner, CancelJobStopsARunningJobMidway) {
  AppState state;
  Progress progress;
  auto [started_tx, started_rx] = OneShot<bool>::create();
  // send is called on an rvalue, so the sender sits in an optional from which the loop can move it
  // out.
  std::optional<OneShot<bool>::Sender> started(std::move(started_tx));
  // A plain integer is enough: the job's thread writes it, and this thread reads it only after
  // running.get() has returned.
  std::uint64_t units = 0;
  auto running = std::async(std::launch::async, [&] {
    return run_job(state, progress.sink, "dump-1", [&](Job& job) -> Result<std::uint64_t> {
      for (;;) {
        ++units;
        job.progress(units, std::nullopt);
        // Equality, not "at least", so the sender is used once however many units follow.
        if (units == 3) std::move(*started).send(true);
        // A unit of work that a cancellation cuts short.
        if (sleep_for(5ms, job.token()) == WaitResult::cancelled) return fail(job_cancelled());
      }
    });
  });
  ASSERT_EQ(started_rx.wait(CancelToken(), deadline_after(10s)).status(), ReceiveStatus::received);
  EXPECT_TRUE(cancel_job(state, "dump-1"));
  auto record = running.get();
  EXPECT_EQ(record.end, JobEnd::cancelled);
  EXPECT_ERROR(record.result, "job.cancelled");
  // The job may do more units between the signal and the cancellation, so only the lower bound is
  // certain.
  EXPECT_GE(units, 3u);
  // Each unit reports once before it sleeps, so a report lost or merged with another would make
  // the counts differ.
  EXPECT_EQ(progress.payloads().size(), units);
  EXPECT_FALSE(registered(state, "dump-1"));
  EXPECT_FALSE(cancel_job(state, "dump-1"));
}

// Many jobs at once: no more than kMostRunningJobs run, the others report
// that they wait their turn and start as places come free; a job cancelled
// while it waits ends at once without a place.
TEST(JobRunner, JobsBeyondThePlacesWaitTheirTurn) {
  // Three times as many jobs as places: while the bodies are held, one third run and two thirds
  // must wait.
  constexpr std::size_t kJobs = 3 * kMostRunningJobs;
  AppState state;
  Progress progress;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  std::size_t most = 0;
  std::size_t started = 0;
  bool released = false;
  auto body = [&](Job& job) -> Result<int> {
    // Leaves before counting itself, so that started counts only bodies that went on to hold a
    // place.
    if (job.cancelled()) return fail(job_cancelled());
    std::unique_lock<std::mutex> lock(mutex);
    ++started;
    most = std::max(most, ++running);
    changed.notify_all();
    // Waiting lets go of the mutex, so the other bodies can count themselves while this one keeps
    // its place.
    changed.wait(lock, [&] { return released; });
    --running;
    return 1;
  };
  std::vector<std::future<JobRecord<int>>> jobs;
  jobs.reserve(kJobs);
  for (std::size_t i = 0; i < kJobs; ++i) {
    // A launch policy that allowed deferral could leave a job unstarted until get(), and the waits
    // below would time out. The index is copied because the loop goes on changing it.
    jobs.push_back(std::async(std::launch::async,
                              [&, i] { return run_job(state, progress.sink, "job-" + std::to_string(i), body); }));
  }
  // Every job is registered: the places are taken and the rest wait.
  ASSERT_TRUE(mg::testing::wait_until([&] { return state.jobs.lock()->size() == kJobs; }, 20s));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return started == kMostRunningJobs; }));
  }
  ASSERT_TRUE(mg::testing::wait_until(
      [&] {
        std::size_t told = 0;
        for (const auto& p : progress.payloads()) told += p.find(R"("waiting":"turn")") != std::string::npos;
        // The count is exact: a waiting job that reported its turn twice would push it past the
        // target and fail the wait.
        return told == kJobs - kMostRunningJobs;
      },
      20s));
  // A waiting job cancelled: it ends at once, its body never ran with a place.
  std::size_t waiting_job = kJobs;
  for (std::size_t i = 0; i < kJobs && waiting_job == kJobs; ++i) {
    for (const auto& p : progress.payloads()) {
      // The closing quote is part of the search; without it "job-1" would also match "job-10".
      if (p.find("\"job-" + std::to_string(i) + "\"") != std::string::npos &&
          p.find(R"("waiting":"turn")") != std::string::npos) {
        waiting_job = i;
      }
    }
  }
  ASSERT_LT(waiting_job, kJobs);
  EXPECT_TRUE(cancel_job(state, "job-" + std::to_string(waiting_job)));
  // This returns while released is still false and every place is held, which shows that the
  // cancelled job did not need one. It also uses up the future, so the loop below must skip this
  // index.
  auto cancelled = jobs[waiting_job].get();
  EXPECT_EQ(cancelled.end, JobEnd::cancelled);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(started, kMostRunningJobs);
    // Set under the mutex, so a body between testing the condition and going to sleep cannot miss
    // the notification.
    released = true;
  }
  changed.notify_all();
  std::size_t finished = 0;
  for (std::size_t i = 0; i < kJobs; ++i) {
    if (i != waiting_job) finished += jobs[i].get().end == JobEnd::finished;
  }
  EXPECT_EQ(finished, kJobs - 1);
  // Equality checks both sides: the limit was never passed, and it was reached.
  EXPECT_EQ(most, kMostRunningJobs);
  EXPECT_EQ(state.job_slots.running(), 0u);
  EXPECT_TRUE(state.jobs.lock()->empty());
}

// The places themselves: one place, one waiter; a third job is refused at
// once, and the waiter gets the place given back.
TEST(JobRunner, JobsBeyondTheWaitersAreRefused) {
  JobSlots slots(1, 1);
  CancelToken token;
  EXPECT_EQ(slots.take(token, {}), JobSlots::Take::placed);
  std::atomic<bool> told{false};
  auto waiter = std::async(std::launch::async, [&] { return slots.take(token, [&] { told = true; }); });
  // The callback tells that the waiter is queued. Without this wait the next take could become the
  // waiter itself and block, as nobody would then give the place back.
  ASSERT_TRUE(mg::testing::wait_until([&] { return told.load(); }, 20s));
  EXPECT_EQ(slots.take(token, {}), JobSlots::Take::refused);
  slots.give_back();
  EXPECT_EQ(waiter.get(), JobSlots::Take::placed);
  // The place passed to the waiter, so one is still taken after the give_back.
  EXPECT_EQ(slots.running(), 1u);
  slots.give_back();
  // A job cancelled while every place is taken gets none.
  AppState state;
  for (std::size_t i = 0; i < kMostRunningJobs; ++i) ASSERT_EQ(state.job_slots.take(token, {}), JobSlots::Take::placed);
  CancelToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(state.job_slots.take(cancelled, {}), JobSlots::Take::cancelled);
}

// Two jobs started under one id: the second replaces the first without
// cancelling it, cancel_job reaches only the second, and the first ending
// does not take the second's entry away.
TEST(JobRunner, SecondJobOfTheSameIdReplacesTheFirst) {
  AppState state;
  ipc::EventSink sink;
  auto [first_in_tx, first_in_rx] = OneShot<CancelToken>::create();
  auto [release_tx, release_rx] = OneShot<bool>::create();
  std::optional<OneShot<CancelToken>::Sender> first_in(std::move(first_in_tx));
  std::optional<OneShot<bool>::Receiver> release(std::move(release_rx));

  auto first = std::async(std::launch::async, [&] {
    return run_job(state, sink, "same", [&](Job& job) -> Result<bool> {
      // Hands the first job's token out, then stays in the body until released, so the second job
      // starts while the first is still registered.
      std::move(*first_in).send(job.token());
      EXPECT_EQ(release->wait(CancelToken(), deadline_after(10s)).status(), ReceiveStatus::received);
      return job.cancelled();
    });
  });
  auto first_token = first_in_rx.wait(CancelToken(), deadline_after(10s));
  ASSERT_EQ(first_token.status(), ReceiveStatus::received);

  auto second = run_job(state, sink, "same", [&](Job& job) -> Result<bool> {
    EXPECT_FALSE(job.token() == (*first_token));
    EXPECT_TRUE(cancel_job(state, "same"));
    EXPECT_TRUE(job.cancelled());
    EXPECT_FALSE((*first_token).is_cancelled());
    // The first job ends while the second still runs.
    std::move(release_tx).send(true);
    // Waiting for the first job here, inside the second's body, makes its cleanup happen while the
    // second's entry is present. A cleanup that erased by id alone would remove that entry and
    // fail the check below.
    auto first_record = first.get();
    EXPECT_EQ(first_record.end, JobEnd::finished);
    // The fallback is true, so an error in place of a value fails as well as a first job that saw
    // itself cancelled.
    EXPECT_EQ(first_record.result.value_or(true), false);
    EXPECT_TRUE(registered(state, "same"));
    return fail(job_cancelled());
  });
  EXPECT_EQ(second.end, JobEnd::cancelled);
  EXPECT_FALSE(registered(state, "same"));
}

TEST(JobRunner, EndOfResultTable) {
  EXPECT_EQ(job_end_of(Result<int>(1)), JobEnd::finished);
  EXPECT_EQ(job_end_of(Result<int>(fail(job_cancelled()))), JobEnd::cancelled);
  // The whole code must match: one more letter after job.cancelled makes it an ordinary failure.
  EXPECT_EQ(job_end_of(Result<int>(fail(AppError("job.cancelledx")))), JobEnd::failed);
  EXPECT_EQ(job_cancelled().to_json().dump(), R"({"code":"job.cancelled","params":{},"detail":null})");
}

}  // namespace
}  // namespace mg::state
