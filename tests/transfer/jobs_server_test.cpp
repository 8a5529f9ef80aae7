// The transfer jobs against the test server.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <thread>
#include <utility>

#include "faulty_file_ops.hpp"
#include "server_fixture.hpp"
#include "stalling_standin.hpp"
#include "transfer/dump_job.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/export_job.hpp"
#include "transfer/file_stream.hpp"
#include "transfer/import_job.hpp"
#include "transfer/reply_size.hpp"
#include "transfer/restore_job.hpp"

namespace mg::transfer {
namespace {

namespace fs = std::filesystem;
using testing::Event;
using testing::read_file;
using testing::TransferServerTest;
using testing::write_file;

class JobsServerTest : public TransferServerTest {
 protected:
  DumpRequest dump_request(bool gzip) {
    DumpRequest r;
    r.db = db_;
    r.out_dir = dir_.path().string();
    r.gzip = gzip;
    r.job_id = "dump";
    return r;
  }
  ExportRequest export_request(const std::string& format, const std::string& path) {
    ExportRequest r;
    r.db = db_;
    r.coll = "items";
    r.path = path;
    r.format = format;
    r.job_id = "export";
    return r;
  }
  // `docs` documents in "items", dumped, and the same _ids in "in.jsonl"
  // for an import.
  Result<DumpResult> seed_job_inputs(int docs) {
    seed(db_, "items", docs, [](int i) { return R"({"_id":)" + std::to_string(i) + R"(,"v":"x"})"; });
    std::string lines;
    for (int i = 0; i < docs; ++i) lines += R"({"_id":)" + std::to_string(i) + "}\n";
    write_file((dir_ / "in.jsonl").string(), lines);
    return dump_body(*client_, dump_request(false), recording_job());
  }
  ImportRequest import_request(const std::string& path, const std::string& format) {
    ImportRequest r;
    r.db = db_;
    r.coll = "imported";
    r.path = path;
    r.job_id = "import";
    r.options.format = format;
    return r;
  }
};

TEST_F(JobsServerTest, DumpAndRestoreRoundTrip) {
  seed(db_, "b", 2500, testing::typed_document);
  seed(db_, "A", 3, [](int i) { return R"({"_id":)" + std::to_string(i) + R"(,"a":"x"})"; });
  create_index(db_, "A", R"({"a":1})", "a_1");
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    events_.clear();
    fs::remove_all(dir_ / db_);
    auto dumped = dump_body(*client_, dump_request(gzip), recording_job());
    ASSERT_OK(dumped);
    ASSERT_EQ(dumped->collections.size(), 2u);
    EXPECT_EQ(dumped->collections[0].name, "A");
    EXPECT_EQ(dumped->collections[1].name, "b");
    EXPECT_EQ(dumped->collections[1].count, 2500u);
    EXPECT_EQ(dumped->total_docs, 2503u);
    // The total is counted beside the dump: none until that count answers.
    std::vector<std::uint64_t> processed;
    for (const auto& e : events_) {
      processed.push_back(e.processed);
      if (e.total) {
        EXPECT_EQ(*e.total, 2503u);
      }
    }
    EXPECT_EQ(processed, (std::vector<std::uint64_t>{0, 1000, 2000, 2503}));
    EXPECT_EQ(events_.back(), (Event{2503, 2503, 0}));
    const std::string suffix = gzip ? ".gz" : "";
    EXPECT_TRUE(fs::exists(dir_ / db_ / ("b.bson" + suffix)));
    EXPECT_EQ(dumped->collections[1].bytes, fs::file_size(dir_ / db_ / ("b.bson" + suffix)));
    for (const auto& entry : fs::directory_iterator(dir_ / db_)) {
      EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
    }

    RestoreRequest restore = restore_request(dumped->path, other_db_);
    restore.drop_first = true;
    events_.clear();
    auto restored = restore_body(*client_, restore, recording_job());
    ASSERT_OK(restored);
    EXPECT_EQ(restored->inserted, 2503u);
    EXPECT_EQ(restored->failed, 0u);
    for (const auto& e : restored->errors) ADD_FAILURE() << e.to_text();
    EXPECT_FALSE(restored->cancelled);
    EXPECT_EQ(read_all(other_db_, "b"), read_all(db_, "b"));
    EXPECT_EQ(read_all(other_db_, "A"), read_all(db_, "A"));
    EXPECT_EQ(index_names(other_db_, "A"), (std::vector<std::string>{"_id_", "a_1"}));
    EXPECT_EQ(events_.front(), (Event{0, std::nullopt, 0}));
    EXPECT_EQ(events_.back(), (Event{2503, std::nullopt, 0}));
  }
}

TEST_F(JobsServerTest, DumpOneCollectionWithAFilter) {
  seed(db_, "items", 10,
       [](int i) { return R"({"_id":)" + std::to_string(i) + R"(,"k":)" + std::to_string(i % 2) + "}"; });
  seed(db_, "other", 1, [](int) { return R"({"_id":1})"; });
  DumpRequest r = dump_request(false);
  r.coll = "items";
  r.filter = " {k: 1} ";
  auto dumped = dump_body(*client_, r, recording_job());
  ASSERT_OK(dumped);
  ASSERT_EQ(dumped->collections.size(), 1u);
  EXPECT_EQ(dumped->collections[0].count, 5u);
  EXPECT_FALSE(fs::exists(dir_ / db_ / "other.bson"));
  EXPECT_EQ(events_.front().processed, 0u);
  for (const auto& e : events_) EXPECT_TRUE(!e.total || *e.total == 5u);
  EXPECT_EQ(events_.back(), (Event{5, 5, 0}));

  struct Bad {
    std::optional<std::string> coll;
    std::optional<std::string> filter;
    const char* code;
  } bad[] = {
      {"missing", std::nullopt, "tools.collNotFound"},
      {"system.users", std::nullopt, "tools.collNotFound"},
      {"", std::nullopt, "tools.collNotFound"},
      {"items", "{a:", "parse.unexpectedEnd"},
  };
  for (const auto& b : bad) {
    DumpRequest req = dump_request(false);
    req.coll = b.coll;
    req.filter = b.filter;
    auto result = dump_body(*client_, req, recording_job());
    ASSERT_FALSE(result) << *b.coll;
    if (std::string_view(b.code).starts_with("parse.")) {
      EXPECT_TRUE(result.error().code().starts_with("parse.")) << result.error().to_text();
    } else {
      EXPECT_EQ(result.error().code(), b.code);
    }
  }
  // A filter without a collection is ignored, even when it does not parse.
  DumpRequest all = dump_request(false);
  all.filter = "{a:";
  ASSERT_OK(dump_body(*client_, all, recording_job()));
  for (const char* name : {"", ".", ".."}) {
    DumpRequest odd = dump_request(false);
    odd.db = name;
    EXPECT_FALSE(dump_body(*client_, odd, recording_job()).has_value()) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "items.bson"));
}

TEST_F(JobsServerTest, CancelledDumpKeepsOnlyCompleteFiles) {
  seed(db_, "a", 10, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  seed(db_, "b", 3000, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  const auto folder = dir_ / db_;
  // An older dump of b sits in the folder: a stopped dump never mixes its
  // files with the new ones.
  fs::create_directories(folder);
  write_file((folder / "b.bson").string(), "old documents");
  write_file((folder / "b.metadata.json").string(), "old metadata");
  JobContext job{token_,
                 [this](std::uint64_t processed, std::optional<std::uint64_t>, std::uint64_t) {
                   if (processed >= 1000) token_.cancel();
                 },
                 {},
                 system_file_ops()};
  auto dumped = dump_body(*client_, dump_request(false), job);
  EXPECT_ERROR(dumped, "job.cancelled");
  EXPECT_TRUE(fs::exists(folder / "a.bson"));
  EXPECT_TRUE(fs::exists(folder / "a.metadata.json"));
  EXPECT_EQ(read_file((folder / "b.bson").string()), "old documents");
  EXPECT_EQ(read_file((folder / "b.metadata.json").string()), "old metadata");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"a.bson", "a.metadata.json", "b.bson", "b.metadata.json", kUnfinishedDumpMark}));
  // The restore pane learns that this dump did not finish.
  auto entries = scan_dump_dir(folder.string());
  ASSERT_OK(entries);
  for (const auto& e : *entries) EXPECT_TRUE(e.unfinished) << e.source_coll;

  // A finished dump of the whole database takes the mark away.
  token_ = CancelToken();
  ASSERT_OK(dump_body(*client_, dump_request(false), recording_job()));
  EXPECT_FALSE(fs::exists(folder / kUnfinishedDumpMark));
}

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
    JobContext job{token, [](std::uint64_t, std::optional<std::uint64_t>, std::uint64_t) {}, {}, system_file_ops()};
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

TEST_F(JobsServerTest, DumpEndsWhenItsConnectionIsClosed) {
  seed(db_, "a", 600, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  seed(db_, "b", 600, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  int checks = 0;
  JobContext job = recording_job();
  job.connected = [&checks] { return ++checks < 3; };
  EXPECT_ERROR(dump_body(*client_, dump_request(false), job), "conn.notConnected");
  EXPECT_GE(checks, 3);
  EXPECT_FALSE(fs::exists(dir_ / db_ / "b.bson"));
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

TEST_F(JobsServerTest, DumpPlacesOnlyWhereItMay) {
  seed(db_, "a", 3, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  // The database folder's place holds a file: refused before anything.
  write_file((dir_ / db_).string(), "a file");
  EXPECT_ERROR(dump_body(*client_, dump_request(false), recording_job()), "io");
  EXPECT_EQ(read_file((dir_ / db_).string()), "a file");
  fs::remove(dir_ / db_);
  // A FIFO where a dump file goes is refused and left as it is.
  fs::create_directories(dir_ / db_);
  ASSERT_EQ(::mkfifo((dir_ / db_ / "a.bson").c_str(), 0600), 0);
  EXPECT_ERROR(dump_body(*client_, dump_request(false), recording_job()), "io");
  EXPECT_TRUE(fs::is_fifo(dir_ / db_ / "a.bson"));
  EXPECT_FALSE(fs::exists(dir_ / db_ / "a.metadata.json"));
}

TEST_F(JobsServerTest, ExportFormats) {
  seed(db_, "items", 3, [](int i) {
    return R"({"_id":)" + std::to_string(i) + R"(,"name":"n, \")" + std::to_string(i) + R"(","sub":{"x":)" +
           std::to_string(i) + R"(},"l":{"$numberLong":"7"}})";
  });
  const std::string path = (dir_ / "out").string();
  struct Case {
    const char* format;
    std::optional<std::string> ejson;
    std::optional<std::string> filter;
    std::optional<std::string> pipeline;
    std::string expected;
  } cases[] = {
      {"jsonl", std::nullopt, "{_id: {$gte: 1}}", std::nullopt,
       "{\"_id\":1,\"name\":\"n, \\\"1\",\"sub\":{\"x\":1},\"l\":7}\n"
       "{\"_id\":2,\"name\":\"n, \\\"2\",\"sub\":{\"x\":2},\"l\":7}\n"},
      {"json", "canonical", "{_id: 0}", std::nullopt,
       "[\n{\"_id\":{\"$numberInt\":\"0\"},\"name\":\"n, "
       "\\\"0\",\"sub\":{\"x\":{\"$numberInt\":\"0\"}},\"l\":{\"$numberLong\":\"7\"}}\n]\n"},
      {"json", "Canonical", "{_id: 99}", std::nullopt, "[\n]\n"},
      {"jsonl", std::nullopt, "{_id: 99}", std::nullopt, ""},
      {"csv", std::nullopt, "{_id: {$lt: 2}}", std::nullopt,
       "_id,name,sub.x,l\n0,\"n, \"\"0\",0,7\n1,\"n, \"\"1\",1,7\n"},
      {"jsonl", std::nullopt, "{not parsed", "[{$match: {_id: 2}}, {$project: {_id: 1}}]", "{\"_id\":2}\n"},
      {"csv", std::nullopt, "{_id: 99}", std::nullopt, "\"\"\n"},
  };
  for (const auto& c : cases) {
    ExportRequest r = export_request(c.format, path);
    r.ejson = c.ejson;
    r.pipeline = c.pipeline;
    r.query = query::FindQuery{};
    r.query->filter = c.filter;
    r.query->sort = "{_id: 1}";
    events_.clear();
    auto result = export_body(*client_, r, recording_job());
    ASSERT_OK(result);
    EXPECT_EQ(read_file(path), c.expected) << c.format << " " << c.filter.value_or("");
    EXPECT_EQ(result->path, path);
    EXPECT_EQ(events_.back(), (Event{result->count, result->count, 0}));
  }
  // An unknown format touches nothing.
  write_file(path, "keep me");
  EXPECT_ERROR(export_body(*client_, export_request("JSON", path), recording_job()), "export.unknownFormat");
  EXPECT_EQ(read_file(path), "keep me");
  ExportRequest limited = export_request("jsonl", path);
  limited.query = query::FindQuery{};
  limited.query->limit = 2;
  limited.query->max_time_ms = 1;
  events_.clear();
  auto two = export_body(*client_, limited, recording_job());
  ASSERT_OK(two);
  EXPECT_EQ(two->count, 2u);
}

TEST_F(JobsServerTest, CancelledExportLeavesNoFileUnderItsName) {
  seed(db_, "items", 2500, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  const std::string path = (dir_ / "out.json").string();
  write_file(path, "previous");
  write_file(path + ".partial", "the user's own");
  JobContext job{token_,
                 [this](std::uint64_t processed, std::optional<std::uint64_t> total, std::uint64_t) {
                   events_.push_back({processed, total, 0});
                   if (processed >= 1500) token_.cancel();
                 },
                 {},
                 system_file_ops()};
  auto result = export_body(*client_, export_request("json", path), job);
  EXPECT_ERROR(result, "job.cancelled");
  EXPECT_EQ(read_file(path), "previous");
  EXPECT_EQ(read_file(path + ".partial"), "the user's own");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"out.json", "out.json.partial"}));
  EXPECT_EQ(events_.front(), (Event{1000, 2500, 0}));
}

TEST_F(JobsServerTest, ExportTargetsAndFullDisk) {
  seed(db_, "items", 50, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  const auto fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder");
  for (const char* target : {"pipe", "folder"}) {
    events_.clear();
    EXPECT_ERROR(export_body(*client_, export_request("jsonl", (dir_ / target).string()), recording_job()), "io");
    EXPECT_TRUE(events_.empty()) << target;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  // A link is written through.
  write_file((dir_ / "real.jsonl").string(), "old");
  fs::create_symlink(dir_ / "real.jsonl", dir_ / "link.jsonl");
  ASSERT_OK(export_body(*client_, export_request("jsonl", (dir_ / "link.jsonl").string()), recording_job()));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.jsonl"));
  EXPECT_TRUE(read_file((dir_ / "real.jsonl").string()).starts_with("{\"_id\":0}\n"));
  // A full disk is "io" in every format, and nothing is left behind.
  for (const char* format : {"json", "jsonl", "csv"}) {
    mg::testing::FaultyOps ops;
    ops.fail_at = "write";
    ops.fail_errno = ENOSPC;
    auto full = export_body(*client_, export_request(format, (dir_ / "full.out").string()), recording_job(ops));
    EXPECT_ERROR(full, "io");
    EXPECT_FALSE(fs::exists(dir_ / "full.out")) << format;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "link.jsonl", "pipe", "real.jsonl"}));
}

// No column with data is lost without a word: late columns are named in
// the result, array positions are written.
TEST_F(JobsServerTest, CsvExportNamesColumnsItCouldNotWrite) {
  seed(db_, "items", 600, [](int i) {
    std::string d = R"({"_id":)" + std::to_string(i) + R"(,"nums":[)" + std::to_string(i) + R"(,2]})";
    if (i == 550) d = R"({"_id":550,"late":1,"sub":{"later":2}})";
    return d;
  });
  ExportRequest r = export_request("csv", (dir_ / "out.csv").string());
  r.query = query::FindQuery{};
  r.query->sort = "{_id: 1}";
  auto result = export_body(*client_, r, recording_job());
  ASSERT_OK(result);
  EXPECT_EQ(result->count, 600u);
  EXPECT_EQ(result->dropped_columns, (std::vector<std::string>{"late", "sub.later"}));
  r.fields = std::vector<std::string>{"_id", "nums.0", "nums.1"};
  auto chosen = export_body(*client_, r, recording_job());
  ASSERT_OK(chosen);
  EXPECT_TRUE(chosen->dropped_columns.empty());
  EXPECT_TRUE(read_file(r.path).starts_with("_id,nums.0,nums.1\n0,0,2\n1,1,2\n"));
}

TEST_F(JobsServerTest, ImportFormatsAndBadRows) {
  struct Case {
    const char* name;
    const char* format;
    std::string content;
    std::uint64_t inserted;
    std::uint64_t failed;
    std::vector<std::string> codes;
  } cases[] = {
      {"json array",
       "json",
       R"([{"_id":1,"a":{"$numberLong":"5"}},{"_id":2},7,{"_id":3}])",
       3,
       1,
       {"import.notObject"}},
      {"json lines", "jsonl", "{\"_id\":1}\n{\"_id\":2}\n", 2, 0, {}},
      {"csv typed",
       "csv",
       "_id.int32(),when.date(),n.int()\n1,2024-01-31,5\n2,x,6\n3,2024-02-01,seven\n",
       1,
       2,
       {"import.badValue", "import.badValue"}},
      {"duplicates", "jsonl", "{\"_id\":1}\n{\"_id\":1}\n{\"_id\":2}\n", 2, 1, {"import.docFailed"}},
      {"missing file", "json", "", 0, 1, {"io"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / "in").string();
    fs::remove(path);
    if (std::string_view(c.name) != "missing file") write_file(path, c.content);
    ImportRequest r = import_request(path, c.format);
    r.options.format = c.format;
    r.drop_first = true;
    events_.clear();
    auto result = import_body(*client_, r, recording_job());
    ASSERT_OK(result);
    EXPECT_EQ(result->inserted, c.inserted);
    EXPECT_EQ(result->failed, c.failed);
    std::vector<std::string> codes;
    for (const auto& e : result->errors) codes.push_back(e.code());
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(read_all(db_, "imported").size(), c.inserted);
    EXPECT_EQ(events_.back(), (Event{c.inserted, c.inserted, c.failed}));
  }
  auto typed = read_all(db_, "imported");
  const std::string path = (dir_ / "in").string();
  write_file(path, "_id.int32(),when.date(),n.int()\n1,2024-01-31,5\n");
  ImportRequest r = import_request(path, "csv");
  r.drop_first = true;
  ASSERT_OK(import_body(*client_, r, recording_job()));
  EXPECT_EQ(
      read_all(db_, "imported"),
      std::vector<std::string>{
          R"({"_id":{"$numberInt":"1"},"when":{"$date":{"$numberLong":"1706659200000"}},"n":{"$numberInt":"5"}})"});
  // The line and column of a bad cell.
  write_file(path, "a,n.int()\nx,1\ny,two\n");
  auto bad = import_body(*client_, r, recording_job());
  ASSERT_OK(bad);
  ASSERT_EQ(bad->errors.size(), 1u);
  EXPECT_EQ(bad->errors[0].params().at("line"), "3");
  EXPECT_EQ(bad->errors[0].params().at("column"), "n");
}

TEST_F(JobsServerTest, ImportStopOnErrorAndCancel) {
  const std::string path = (dir_ / "in.jsonl").string();
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "{\"_id\":" + std::to_string(i % 2000) + "}\n";
  write_file(path, lines);
  ImportRequest r = import_request(path, "jsonl");
  r.stop_on_error = true;
  auto stopped = import_body(*client_, r, recording_job());
  ASSERT_OK(stopped);
  // The ordered insert stops at the first refused document; the test server
  // reports more than one refused document of that batch.
  EXPECT_EQ(stopped->inserted, 2000u);
  EXPECT_GE(stopped->failed, 1u);
  EXPECT_EQ(stopped->errors.at(0).code(), "import.docFailed");
  // Its position within its batch: batches follow the server's pace, of
  // 1,000 documents at most.
  const std::string index = stopped->errors.at(0).params().at("index");
  ASSERT_FALSE(index.empty());
  ASSERT_TRUE(std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; })) << index;
  EXPECT_LT(std::stoul(index), 1000u);

  // Every document refused: the failures are counted and reported.
  ImportRequest again = import_request(path, "jsonl");
  auto refused = import_body(*client_, again, recording_job());
  ASSERT_OK(refused);
  EXPECT_EQ(refused->inserted, 0u);
  EXPECT_EQ(refused->failed, 3000u);
  EXPECT_EQ(refused->errors.size(), 50u);

  ImportRequest cancelled = import_request(path, "jsonl");
  cancelled.drop_first = true;
  token_.cancel();
  auto c = import_body(*client_, cancelled, recording_job());
  ASSERT_OK(c);
  EXPECT_TRUE(c->cancelled);
  EXPECT_EQ(c->inserted, 0u);
}

// A capped collection keeps what came last, so a restore or an import puts
// its documents in the file's order; progress follows the file's order for
// every collection.
TEST_F(JobsServerTest, RestoreAndImportKeepTheOrderOfCappedCollections) {
  constexpr int kDocs = 20000;
  create_capped(db_, "capped");
  seed(db_, "capped", kDocs, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  seed(db_, "plain", kDocs, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  std::vector<std::int64_t> in_order(kDocs);
  std::iota(in_order.begin(), in_order.end(), 0);
  ASSERT_EQ(natural_ids(db_, "capped"), in_order);

  auto dumped = dump_body(*client_, dump_request(false), recording_job());
  ASSERT_OK(dumped);
  RestoreRequest restore = restore_request(dumped->path, other_db_);
  restore.drop_first = true;
  events_.clear();
  auto restored = restore_body(*client_, restore, recording_job());
  ASSERT_OK(restored);
  for (const auto& e : restored->errors) ADD_FAILURE() << e.to_text();
  EXPECT_EQ(restored->inserted, 2u * kDocs);
  EXPECT_EQ(natural_ids(other_db_, "capped"), in_order);
  EXPECT_EQ(read_all(other_db_, "plain").size(), std::size_t{kDocs});
  // Batches of at most 8000 documents (sized by the server's pace),
  // "capped" first, then "plain" (whose batches run three at a time, and
  // are still reported in the file's order).
  std::vector<std::uint64_t> processed;
  processed.reserve(events_.size());
  for (const auto& e : events_) processed.push_back(e.processed);
  ASSERT_GE(processed.size(), 4u);
  EXPECT_EQ(processed.front(), 0u);
  EXPECT_EQ(processed.back(), 2u * kDocs);
  EXPECT_TRUE(std::is_sorted(processed.begin(), processed.end()));
  EXPECT_NE(std::find(processed.begin(), processed.end(), std::uint64_t{kDocs}), processed.end())
      << "the capped collection is reported whole before the next one starts";
  for (std::size_t i = 1; i < processed.size(); ++i) EXPECT_LE(processed[i] - processed[i - 1], 8000u);

  // An import into an existing capped collection, in batches of at most
  // 1000, one at a time.
  constexpr int kLines = 4500;
  const std::string path = (dir_ / "in.jsonl").string();
  std::string lines;
  for (int i = 0; i < kLines; ++i) lines += "{\"_id\":" + std::to_string(kLines - i) + "}\n";
  write_file(path, lines);
  create_capped(db_, "imported");
  events_.clear();
  auto imported = import_body(*client_, import_request(path, "jsonl"), recording_job());
  ASSERT_OK(imported);
  EXPECT_EQ(imported->inserted, std::uint64_t{kLines});
  std::vector<std::int64_t> descending(kLines);
  std::iota(descending.rbegin(), descending.rend(), 1);
  EXPECT_EQ(natural_ids(db_, "imported"), descending);
  processed.clear();
  for (const auto& e : events_) processed.push_back(e.processed);
  ASSERT_GE(processed.size(), 2u);
  EXPECT_TRUE(std::is_sorted(processed.begin(), processed.end()));
  EXPECT_EQ(processed.back(), std::uint64_t{kLines});
  EXPECT_EQ(processed[processed.size() - 2], std::uint64_t{kLines}) << "the last batch, then the end";
  EXPECT_LE(processed.front(), 1000u);
  for (std::size_t i = 1; i < processed.size(); ++i) EXPECT_LE(processed[i] - processed[i - 1], 1000u);
}

TEST_F(JobsServerTest, RestoreOfMalformedFilesWritesNothingBad) {
  const auto folder = dir_ / "bad";
  fs::create_directories(folder);
  const std::string good = testing::bytes_of(testing::doc(R"({"_id":1})"));
  write_file((folder / "cut.bson").string(), good + good.substr(0, 7));
  write_file((folder / "long.bson").string(), std::string("\x00\x00\x01\x01", 4) + "xxxx");
  write_file((folder / "gz.bson.gz").string(), "\x1f\x8b\x08\x00not gzip at all");
  write_file((folder / "meta.bson").string(), good);
  write_file((folder / "meta.metadata.json").string(), R"({"options":{"capped":"yes"},"indexes":5})");
  RestoreRequest r = restore_request(folder.string(), other_db_);
  // meta's metadata has wrong types but parses: options are used as given.
  r.items.erase(std::remove_if(r.items.begin(), r.items.end(),
                               [](const RestoreItem& i) { return i.entry.source_coll == "meta"; }),
                r.items.end());
  auto restored = restore_body(*client_, r, recording_job());
  ASSERT_OK(restored);
  EXPECT_EQ(restored->inserted, 1u);
  std::vector<std::string> codes;
  for (const auto& e : restored->errors)
    codes.push_back(e.code() + ":" + e.params().at("file").substr(folder.string().size()));
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes,
            (std::vector<std::string>{"io:/gz.bson.gz", "tools.badBson:/long.bson", "tools.truncatedBson:/cut.bson"}));
  EXPECT_EQ(read_all(other_db_, "cut").size(), 1u);
  EXPECT_TRUE(read_all(other_db_, "long").empty());

  // A bad metadata file fails its own collection only; the others go on
  // and the result lists them.
  write_file((folder / "meta.metadata.json").string(), "{\"indexes\":[" + std::string(1000, '[') + "]}");
  RestoreRequest m = restore_request(folder.string(), other_db_);
  std::erase_if(m.items,
                [](const RestoreItem& i) { return i.entry.source_coll != "meta" && i.entry.source_coll != "cut"; });
  std::stable_sort(m.items.begin(), m.items.end(), [](const RestoreItem& a, const RestoreItem& b) {
    return a.entry.source_coll == "meta" && b.entry.source_coll != "meta";
  });
  m.drop_first = true;
  auto partly = restore_body(*client_, m, recording_job());
  ASSERT_OK(partly);
  EXPECT_TRUE(read_all(other_db_, "meta").empty());
  EXPECT_EQ(read_all(other_db_, "cut").size(), 1u);
  ASSERT_EQ(partly->collections.size(), 1u);
  EXPECT_EQ(partly->collections[0].target_coll, "cut");
  ASSERT_FALSE(partly->errors.empty());
  EXPECT_EQ(partly->errors[0].code(), "tools.badMetadata");
  EXPECT_EQ(partly->errors[0].params().at("ns"), other_db_ + ".meta");

  RestoreRequest blank = restore_request(folder.string(), " ");
  EXPECT_ERROR(restore_body(*client_, blank, recording_job()), "tools.badTarget");
}

// Empty collections come back; an entry without its documents file never
// empties its target; an index refusal names the real reason.
TEST_F(JobsServerTest, RestoreKeepsEmptyCollectionsAndIncompleteEntriesHarmless) {
  seed(db_, "full", 5, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  bson::Document create = testing::doc(R"({"create":"empty"})");
  ASSERT_OK(mongo::run_command(*client_, db_, create.get()));
  auto dumped = dump_body(*client_, dump_request(false), recording_job());
  ASSERT_OK(dumped);
  auto restored = restore_body(*client_, restore_request(dumped->path, other_db_), recording_job());
  ASSERT_OK(restored);
  for (const auto& e : restored->errors) ADD_FAILURE() << e.to_text();
  auto lease = client_->lease();
  ASSERT_OK(lease);
  auto names = list_collection_entries(*lease, other_db_, std::string("empty"));
  ASSERT_OK(names);
  EXPECT_EQ(names->size(), 1u);

  fs::remove(fs::path(dumped->path) / "full.bson");
  RestoreRequest incomplete = restore_request(dumped->path, db_);
  std::erase_if(incomplete.items, [](const RestoreItem& i) { return i.entry.source_coll != "full"; });
  ASSERT_EQ(incomplete.items.size(), 1u);
  EXPECT_EQ(incomplete.items[0].entry.problem, "tools.incompleteEntry");
  incomplete.drop_first = true;
  auto kept = restore_body(*client_, incomplete, recording_job());
  ASSERT_OK(kept);
  EXPECT_EQ(read_all(db_, "full").size(), 5u);
  ASSERT_EQ(kept->errors.size(), 1u);
  EXPECT_EQ(kept->errors[0].code(), "tools.incompleteEntry");

  // An index the server refuses with and without its version field (the
  // test server knows no "v"; without it the name is taken by another key):
  // the second refusal is the one reported.
  create_index(other_db_, "full", R"({"b":1})", "dup");
  write_file((fs::path(dumped->path) / "full.bson").string(), "");
  write_file((fs::path(dumped->path) / "full.metadata.json").string(),
             R"({"indexes":[{"v":{"$numberInt":"2"},"key":{"a":{"$numberInt":"1"}},"name":"dup"}],)"
             R"("type":"collection"})");
  RestoreRequest bad_index = restore_request(dumped->path, other_db_);
  std::erase_if(bad_index.items, [](const RestoreItem& i) { return i.entry.source_coll != "full"; });
  auto refused = restore_body(*client_, bad_index, recording_job());
  ASSERT_OK(refused);
  ASSERT_EQ(refused->errors.size(), 1u);
  EXPECT_EQ(refused->errors[0].code(), "tools.indexFailed");
  EXPECT_NE(refused->errors[0].detail().value_or("").find("IndexKeySpecsConflict"), std::string::npos)
      << refused->errors[0].to_text();
}

TEST_F(JobsServerTest, RestoreCountsRefusedDocuments) {
  seed(db_, "dup", 60, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  auto dumped = dump_body(*client_, dump_request(false), recording_job());
  ASSERT_OK(dumped);
  RestoreRequest r = restore_request(dumped->path, db_);
  auto restored = restore_body(*client_, r, recording_job());
  ASSERT_OK(restored);
  EXPECT_EQ(restored->inserted, 0u);
  EXPECT_EQ(restored->failed, 60u);
  EXPECT_EQ(restored->errors.size(), 50u);
  EXPECT_EQ(restored->errors[0].code(), "tools.docFailed");
  ASSERT_EQ(restored->collections.size(), 1u);
  EXPECT_EQ(restored->collections[0].failed, 60u);

  token_.cancel();
  auto cancelled = restore_body(*client_, r, recording_job());
  ASSERT_OK(cancelled);
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_TRUE(cancelled->collections.empty());
}

}  // namespace
}  // namespace mg::transfer
