// A restore or an import whose threads the system refuses fails with
// "noThread" and the program goes on: its reader is joined on every way
// out, and the same job then runs whole.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mg::transfer::testing
