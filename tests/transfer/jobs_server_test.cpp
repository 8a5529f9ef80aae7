// The transfer jobs against the test server.

#include <gtest/gtest.h>

#include <filesystem>

#include "server_fixture.hpp"
#include "transfer/dump_job.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/export_job.hpp"
#include "transfer/import_job.hpp"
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
  RestoreRequest restore_request(const std::string& path, const std::string& target_db) {
    auto entries = scan_dump_dir(path);
    EXPECT_TRUE(entries.has_value()) << entries.error().to_text();
    RestoreRequest r;
    r.job_id = "restore";
    for (const auto& e : entries.value_or(std::vector<DumpFileEntry>{})) {
      r.items.push_back(RestoreItem{target_db, e.source_coll, e});
    }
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
      if (e.total) EXPECT_EQ(*e.total, 2503u);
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
  JobContext job{token_, [this](std::uint64_t processed, std::optional<std::uint64_t>, std::uint64_t) {
                   if (processed >= 1000) token_.cancel();
                 }};
  auto dumped = dump_body(*client_, dump_request(false), job);
  EXPECT_ERROR(dumped, "job.cancelled");
  const auto folder = dir_ / db_;
  EXPECT_TRUE(fs::exists(folder / "a.bson"));
  EXPECT_TRUE(fs::exists(folder / "a.metadata.json"));
  EXPECT_TRUE(fs::exists(folder / "b.metadata.json"));
  EXPECT_FALSE(fs::exists(folder / "b.bson"));
  EXPECT_FALSE(fs::exists(folder / "b.bson.partial"));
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
  JobContext job{token_, [this](std::uint64_t processed, std::optional<std::uint64_t> total, std::uint64_t) {
                   events_.push_back({processed, total, 0});
                   if (processed >= 1500) token_.cancel();
                 }};
  auto result = export_body(*client_, export_request("json", path), job);
  EXPECT_ERROR(result, "job.cancelled");
  EXPECT_EQ(read_file(path), "previous");
  const std::string partial = read_file(path + ".partial");
  EXPECT_TRUE(partial.starts_with("[\n{\"_id\":0},\n"));
  EXPECT_EQ(partial.find("\n]\n"), std::string::npos);
  EXPECT_EQ(events_.front(), (Event{1000, 2500, 0}));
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
  EXPECT_EQ(stopped->errors.at(0).params().at("index"), "0");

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

  write_file((folder / "meta.metadata.json").string(), "{\"indexes\":[" + std::string(1000, '[') + "]}");
  RestoreRequest m = restore_request(folder.string(), other_db_);
  std::erase_if(m.items, [](const RestoreItem& i) { return i.entry.source_coll != "meta"; });
  EXPECT_ERROR(restore_body(*client_, m, recording_job()), "tools.badMetadata");
  EXPECT_TRUE(read_all(other_db_, "meta").empty());

  RestoreRequest blank = restore_request(folder.string(), " ");
  EXPECT_ERROR(restore_body(*client_, blank, recording_job()), "tools.badTarget");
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
