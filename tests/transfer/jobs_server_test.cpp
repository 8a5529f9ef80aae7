// What every transfer job shares against the test server: a cancel while
// the server stalls, the end of its connection, the size of the replies it
// asks for.

#include <gtest/gtest.h>

#include "jobs_fixture.hpp"

namespace mg::transfer::testing {
namespace {

// A cancel ends every job at once while the server holds back its reply
// (a stand-in in front of the test server stalls one kind of command until
// released): the job walks away from the call on its way instead of
// waiting for it, and what it leaves is what a cancel leaves at any other
// moment. The stall outlasts the bound by far, so a job that waits for the
// reply fails it.
TEST_F(JobsServerTest, CancelEndsEveryJobAtOnceWhileTheServerStalls) {
  constexpr int kDocs = 3000;
  auto dumped = seed_job_inputs(kDocs);
  ASSERT_OK(dumped);
  const std::string import_path = (dir_ / "in.jsonl").string();
  const std::string export_path = (dir_ / "out.jsonl").string();
  const fs::path dump_folder = dir_ / "stalled";

  // The stall: commands named `stalled` wait at the stand-in until released
  // (or for 8 s at the most).
  testing::StallingStandIn standin(std::chrono::seconds(8), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  auto slow = mongo::Client::create(standin.uri());
  ASSERT_OK(slow);

  struct Case {
    const char* kind;
    const char* stalled;
    std::function<Status(const JobContext&)> run;
    // What a cancel leaves, checked after it.
    std::function<void(const Status&)> check;
  } cases[] = {
      {"dump", "getMore",
       [&](const JobContext& job) -> Status {
         DumpRequest r = dump_request(false);
         r.out_dir = dump_folder.string();
         TRY(dump_body(**slow, r, job));
         return {};
       },
       [&](const Status& outcome) {
         EXPECT_ERROR(outcome, "job.cancelled");
         // The mark says the dump did not finish; no partial file is left.
         std::vector<std::string> names;
         for (const auto& e : fs::directory_iterator(dump_folder / db_)) names.push_back(e.path().filename().string());
         EXPECT_EQ(names, std::vector<std::string>{kUnfinishedDumpMark});
       }},
      {"export", "getMore",
       [&](const JobContext& job) -> Status {
         TRY(export_body(**slow, export_request("jsonl", export_path), job));
         return {};
       },
       [&](const Status& outcome) {
         EXPECT_ERROR(outcome, "job.cancelled");
         // Neither the file nor its temporary one is left.
         for (const auto& e : fs::directory_iterator(dir_.path())) {
           EXPECT_FALSE(e.path().filename().string().starts_with("out.jsonl")) << e.path();
         }
       }},
      {"restore", "insert",
       [&](const JobContext& job) -> Status {
         auto restored = TRY(restore_body(**slow, restore_request(dumped->path, other_db_), job));
         EXPECT_TRUE(restored.cancelled);
         EXPECT_EQ(restored.inserted, 0u) << "the stalled batch is not counted as written";
         return {};
       },
       [&](const Status& outcome) { EXPECT_OK(outcome); }},
      {"import", "insert",
       [&](const JobContext& job) -> Status {
         auto imported = TRY(import_body(**slow, import_request(import_path, "jsonl"), job));
         EXPECT_TRUE(imported.cancelled);
         EXPECT_EQ(imported.inserted, 0u);
         return {};
       },
       [&](const Status& outcome) { EXPECT_OK(outcome); }},
      {"import stopping at the first error", "insert",
       [&](const JobContext& job) -> Status {
         ImportRequest r = import_request(import_path, "jsonl");
         r.stop_on_error = true;
         auto imported = TRY(import_body(**slow, r, job));
         EXPECT_TRUE(imported.cancelled);
         return {};
       },
       [&](const Status& outcome) { EXPECT_OK(outcome); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    standin.stall(c.stalled);
    CancelToken token;
    JobContext job{
        token, [](std::uint64_t, std::optional<std::uint64_t>, std::uint64_t) {}, {}, system_file_ops(), keeper_};
    Status outcome;
    std::chrono::steady_clock::time_point ended;
    std::thread runner([&] {
      outcome = c.run(job);
      ended = std::chrono::steady_clock::now();
    });
    const bool reached = standin.wait_held(std::chrono::seconds(20));
    const auto cancelled = std::chrono::steady_clock::now();
    token.cancel();
    runner.join();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancelled);
    // The stand-in's connections finish their stalled calls.
    standin.release();
    ASSERT_TRUE(reached) << "the job never sent a " << c.stalled;
    // The goal is 0.5 s; the bound leaves room for a loaded machine and
    // stays far below the stall.
    EXPECT_LT(waited.count(), 2000);
    c.check(outcome);
  }
}

// Export, import and restore stop soon after their connection is
// disconnected, as the dump does, instead of running to the end.
TEST_F(JobsServerTest, JobsEndWhenTheirConnectionIsClosed) {
  constexpr int kDocs = 3000;
  auto dumped = seed_job_inputs(kDocs);
  ASSERT_OK(dumped);
  const std::string import_path = (dir_ / "in.jsonl").string();
  const std::string export_path = (dir_ / "out.jsonl").string();

  struct Case {
    const char* kind;
    std::function<Status(const JobContext&)> run;
    // Documents the job left at its target.
    std::function<std::size_t()> written;
  } cases[] = {
      {"export",
       [&](const JobContext& job) -> Status {
         TRY(export_body(*client_, export_request("jsonl", export_path), job));
         return {};
       },
       [&] {
         if (!fs::exists(export_path)) return std::size_t{0};
         const std::string text = read_file(export_path);
         return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
       }},
      {"import",
       [&](const JobContext& job) -> Status {
         TRY(import_body(*client_, import_request(import_path, "jsonl"), job));
         return {};
       },
       [&] { return read_all(db_, "imported").size(); }},
      {"restore",
       [&](const JobContext& job) -> Status {
         TRY(restore_body(*client_, restore_request(dumped->path, other_db_), job));
         return {};
       },
       [&] { return read_all(other_db_, "items").size(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    int checks = 0;
    JobContext job = recording_job();
    job.connected = [&checks] { return ++checks < 3; };
    EXPECT_ERROR(c.run(job), "conn.notConnected");
    EXPECT_EQ(checks, 3);
    EXPECT_LT(c.written(), std::size_t{kDocs});
  }
}

// Documents of about 1 MiB: a reply with the server's default batch of
// 101 of them is larger than the driver takes.
TEST_F(JobsServerTest, DumpAndExportCollectionsOfLargeDocuments) {
  constexpr int kDocs = 120;
  const std::string filler(std::size_t{1024} * 1024, 'x');
  seed(db_, "items", kDocs,
       [&](int i) { return R"({"_id":)" + std::to_string(i) + R"(,"filler":")" + filler + R"("})"; });

  auto dumped = dump_body(*client_, dump_request(false), recording_job());
  ASSERT_OK(dumped);
  ASSERT_EQ(dumped->collections.size(), 1u);
  EXPECT_EQ(dumped->collections[0].count, std::uint64_t{kDocs});
  EXPECT_GT(dumped->collections[0].bytes, std::uint64_t{kDocs} * filler.size());

  const std::string path = (dir_ / "out.jsonl").string();
  for (const std::optional<std::string>& pipeline :
       {std::optional<std::string>(), std::optional<std::string>("[{$match: {}}]")}) {
    SCOPED_TRACE(pipeline ? "aggregation" : "find");
    ExportRequest r = export_request("jsonl", path);
    r.pipeline = pipeline;
    auto exported = export_body(*client_, r, recording_job());
    ASSERT_OK(exported);
    EXPECT_EQ(exported->count, std::uint64_t{kDocs});
    EXPECT_GT(fs::file_size(path), std::uint64_t{kDocs} * filler.size());
  }
}

// The size asked for in each later reply follows the documents read: many
// small ones, a few large ones.
TEST_F(JobsServerTest, LaterRepliesAreSizedFromTheDocumentsRead) {
  const std::string large(std::size_t{1024} * 1024, 'x');
  seed(db_, "small", 5, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  seed(db_, "large", 3, [&](int i) { return R"({"_id":)" + std::to_string(i) + R"(,"s":")" + large + R"("})"; });
  struct Case {
    const char* coll;
    std::uint32_t expected;
  } cases[] = {
      {"small", static_cast<std::uint32_t>(ReplySizer::kMostDocuments)},
      {"large", static_cast<std::uint32_t>(ReplySizer::kTargetBytes / (large.size() + 22))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coll);
    auto lease = client_->lease();
    ASSERT_OK(lease);
    bson::Document opts;
    ReplySizer::add_first_batch(opts.mutable_get());
    auto cursor = mongo::Cursor::find(std::move(*lease), db_, c.coll, bson::Document().get(), &opts.get());
    ASSERT_OK(cursor);
    EXPECT_EQ(cursor->batch_size(), ReplySizer::kFirstBatch);
    ReplySizer sizer;
    for (;;) {
      auto doc = cursor->next();
      ASSERT_OK(doc);
      if (*doc == nullptr) break;
      sizer.seen(*cursor, (*doc)->len);
    }
    EXPECT_EQ(sizer.batch_size(), c.expected);
    // The driver took the size: the next reply asks for it.
    EXPECT_EQ(cursor->batch_size(), c.expected);
  }
}

}  // namespace
}  // namespace mg::transfer::testing
