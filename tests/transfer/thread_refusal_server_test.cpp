// A restore or an import whose threads the system refuses fails with
// "noThread" and the program goes on: its reader is joined on every way
// out, and the same job then runs whole. A job whose reader fails by
// throwing ends with that failure, never waiting for a reader that is gone.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/owned_thread.hpp"
#include "jobs_fixture.hpp"
#include "refused_threads.hpp"
#include "thread_names.hpp"

namespace mg::transfer::testing {
namespace {

using namespace std::chrono_literals;

// Each thread a job starts, refused in turn: the file's reader, the insert
// workers (the reader then runs, its queue full) and the job's server calls.
TEST_F(JobsServerTest, AJobWhoseThreadIsRefusedFailsWithNoThreadAndTheNextRunsWhole) {
  constexpr int kDocs = 30000;
  auto dumped = seed_job_inputs(kDocs);
  ASSERT_OK(dumped);
  const std::string jsonl = (dir_ / "in.jsonl").string();
  struct Case {
    const char* refused;
    bool restore;
  };
  const Case cases[] = {
      {"mg-restore-read", true},  {"mg-insert", true},  {"mg-server-call", true},
      {"mg-import-parse", false}, {"mg-insert", false}, {"mg-server-call", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.restore ? "restore, refused " : "import, refused ") + c.refused);
    auto run = [&]() -> Status {
      if (c.restore) {
        RestoreRequest request = restore_request(dumped->path, other_db_);
        request.drop_first = true;
        auto restored = restore_body(*client_, request, recording_job());
        if (!restored) return fail(std::move(restored).error());
        if (restored->inserted != kDocs) return fail(other_error("restored " + std::to_string(restored->inserted)));
        return {};
      }
      ImportRequest request = import_request(jsonl, "jsonl");
      request.drop_first = true;
      auto imported = import_body(*client_, request, recording_job());
      if (!imported) return fail(std::move(imported).error());
      if (imported->inserted != kDocs) return fail(other_error("imported " + std::to_string(imported->inserted)));
      return {};
    };
    {
      mg::testing::RefusedThreads refusing(c.refused);
      auto refused = run();
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().code(), "noThread") << refused.error().to_text();
      EXPECT_EQ(refused.error().params().at("thread"), c.refused);
    }
    // Nothing of the refused job runs on.
    EXPECT_TRUE(mg::testing::wait_until(
        [] {
          return mg::testing::threads_named("mg-restore-read") + mg::testing::threads_named("mg-import-parse") +
                     mg::testing::threads_named("mg-insert") ==
                 0;
        },
        20s));
    EXPECT_OK(run());
  }
}

// Each job's reader or parser made to throw: the job ends with the
// reader's failure at once (not when the user cancels), and the same job
// then runs whole.
TEST_F(JobsServerTest, AJobWhoseReaderThrowsEndsWithItsFailure) {
  constexpr int kDocs = 3000;
  auto dumped = seed_job_inputs(kDocs);
  ASSERT_OK(dumped);
  const std::string jsonl = (dir_ / "in.jsonl").string();
  enum class Job { restore, import, export_file };
  struct Case {
    const char* thrown;
    Job job;
  };
  const Case cases[] = {
      {"mg-restore-read", Job::restore}, {"mg-import-parse", Job::import}, {"mg-cursor-read", Job::export_file}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thrown);
    // Each job has a token of its own, whatever became of the last one's.
    token_ = CancelToken();
    auto run = [&]() -> Status {
      switch (c.job) {
        case Job::restore: {
          RestoreRequest request = restore_request(dumped->path, other_db_);
          request.drop_first = true;
          auto restored = TRY(restore_body(*client_, request, recording_job()));
          if (restored.inserted != kDocs) return fail(other_error("restored " + std::to_string(restored.inserted)));
          return {};
        }
        case Job::import: {
          ImportRequest request = import_request(jsonl, "jsonl");
          request.drop_first = true;
          auto imported = TRY(import_body(*client_, request, recording_job()));
          if (imported.inserted != kDocs) return fail(other_error("imported " + std::to_string(imported.inserted)));
          return {};
        }
        case Job::export_file: {
          auto exported =
              TRY(export_body(*client_, export_request("jsonl", (dir_ / "out.jsonl").string()), recording_job()));
          if (exported.count != kDocs) return fail(other_error("exported " + std::to_string(exported.count)));
          return {};
        }
      }
      return {};
    };
    {
      mg::testing::ThrowingThreads throwing(c.thrown);
      Status outcome;
      std::atomic<bool> done{false};
      std::thread job([&] {
        outcome = run();
        done.store(true);
      });
      const bool ended = mg::testing::wait_until([&] { return done.load(); }, 30s);
      // A job left waiting is let go, and the test fails.
      if (!ended) token_.cancel();
      job.join();
      EXPECT_TRUE(ended) << "the job waited for a reader that had failed";
      ASSERT_FALSE(outcome.has_value());
      EXPECT_NE(outcome.error().to_text().find(std::string("the body of ") + c.thrown + " failed"), std::string::npos)
          << outcome.error().to_text();
    }
    token_ = CancelToken();
    EXPECT_OK(run());
  }
}

}  // namespace
}  // namespace mg::transfer::testing
