// The export job against the test server.

#include <gtest/gtest.h>

#include "jobs_fixture.hpp"

namespace mg::transfer::testing {
namespace {

// Every case exports to the same path, so each run must fully replace the file the last one left:
// the empty JSON Lines result, for example, follows one that wrote "[\n]\n". Whole files are
// compared, so leftover bytes would show.
TEST_F(JobsServerTest, ExportFormats) {
  // The name holds a comma and a quote so that CSV has to escape both: document 0 has the name n,
  // "0 and is expected as "n, ""0".
  seed(db_, "items", 3, [](int i) {
    return R"({"_id":)" + std::to_string(i) + R"(,"name":"n, \")" + std::to_string(i) + R"(","sub":{"x":)" +
           std::to_string(i) + R"(},"l":{"$numberLong":"7"}})";
  });
  const std::string path = (dir_ / "out").string();
  struct Case {
    const char* format;
    // Unset, a 64-bit 7 is written as a plain 7; "canonical" wraps it as {"$numberLong":"7"}.
    std::optional<std::string> ejson;
    std::optional<std::string> filter;
    // A pipeline takes the place of the filter, which is then not parsed: the case with the filter
    // "{not parsed" still succeeds and yields document 2.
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
    // The expected text depends on the order of the documents, which the server does not promise
    // without a sort.
    r.query->sort = "{_id: 1}";
    events_.clear();
    auto result = export_body(*client_, r, recording_job());
    ASSERT_OK(result);
    EXPECT_EQ(read_file(path), c.expected) << c.format << " " << c.filter.value_or("");
    EXPECT_EQ(result->path, path);
    // An export that matches nothing must still report a last event, here {0, 0, 0}; back() relies
    // on there being one.
    EXPECT_EQ(events_.back(), (Event{result->count, result->count, 0}));
  }
  // An unknown format touches nothing.
  write_file(path, "keep me");
  // Format names are matched by case: "json" is accepted above, "JSON" is not.
  EXPECT_ERROR(export_body(*client_, export_request("JSON", path), recording_job()), "export.unknownFormat");
  EXPECT_EQ(read_file(path), "keep me");
  ExportRequest limited = export_request("jsonl", path);
  limited.query = query::FindQuery{};
  // With no sort, which two documents arrive is open, so only their count is checked.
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
                   // The first event reports 1000, below 1500, so the cancel falls on a later one,
                   // when the export is well under way. It goes through the same token the job was
                   // given.
                   if (processed >= 1500) token_.cancel();
                 },
                 {},
                 system_file_ops(),
                 keeper_};
  auto result = export_body(*client_, export_request("json", path), job);
  EXPECT_ERROR(result, "job.cancelled");
  EXPECT_EQ(read_file(path), "previous");
  EXPECT_EQ(read_file(path + ".partial"), "the user's own");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The exact listing would reveal a temporary file under whatever name the export gave it.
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
    // Opening a FIFO for writing normally blocks until a reader comes, and this one has none, so
    // the target has to be refused before such an open.
    EXPECT_ERROR(export_body(*client_, export_request("jsonl", (dir_ / target).string()), recording_job()), "io");
    EXPECT_TRUE(events_.empty()) << target;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  // A link is written through.
  write_file((dir_ / "real.jsonl").string(), "old");
  fs::create_symlink(dir_ / "real.jsonl", dir_ / "link.jsonl");
  ASSERT_OK(export_body(*client_, export_request("jsonl", (dir_ / "link.jsonl").string()), recording_job()));
  // Renaming a finished file onto the link's own path would have replaced the link.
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
  // This also covers the refused targets and the failed writes: a temporary file left by any of
  // them would be an extra name.
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "link.jsonl", "pipe", "real.jsonl"}));
}

// No column with data is lost without a word: late columns are named in
// the result, array positions are written.
TEST_F(JobsServerTest, CsvExportNamesColumnsItCouldNotWrite) {
  seed(db_, "items", 600, [](int i) {
    std::string d = R"({"_id":)" + std::to_string(i) + R"(,"nums":[)" + std::to_string(i) + R"(,2]})";
    // Document 550 has no "nums" and brings two new fields, one nested, which is reported by its
    // dotted path, "sub.later".
    if (i == 550) d = R"({"_id":550,"late":1,"sub":{"later":2}})";
    return d;
  });
  ExportRequest r = export_request("csv", (dir_ / "out.csv").string());
  r.query = query::FindQuery{};
  // The sort keeps document 550 behind 550 others; met early, its fields could have become
  // columns.
  r.query->sort = "{_id: 1}";
  auto result = export_body(*client_, r, recording_job());
  ASSERT_OK(result);
  // Document 550 still counts, though two of its values were not written.
  EXPECT_EQ(result->count, 600u);
  EXPECT_EQ(result->dropped_columns, (std::vector<std::string>{"late", "sub.later"}));
  r.fields = std::vector<std::string>{"_id", "nums.0", "nums.1"};
  auto chosen = export_body(*client_, r, recording_job());
  ASSERT_OK(chosen);
  // With the columns chosen by the caller, "late" and "sub.later" are left out on purpose and are
  // not reported as dropped.
  EXPECT_TRUE(chosen->dropped_columns.empty());
  EXPECT_TRUE(read_file(r.path).starts_with("_id,nums.0,nums.1\n0,0,2\n1,1,2\n"));
}

}  // namespace
}  // namespace mg::transfer::testing
