// The import job against the test server.

#include <gtest/gtest.h>

#include "jobs_fixture.hpp"

namespace mg::transfer::testing {
namespace {

// The cases run in order against one collection and one input path, so each has to clear what the
// one before it left. Bad rows do not fail the job: import_body still returns a result, and the
// refusals show in its counts and error list. In the typed CSV case "x" is no date and "seven" no
// integer, so one row of three is inserted and two fail.
TEST_F(JobsServerTest, ImportFormatsAndBadRows) {
  struct Case {
    const char* name;
    const char* format;
    std::string content;
    std::uint64_t inserted;
    // Counts rows the reader could not turn into a document as well as documents the server
    // refused, such as the second _id 1 of the duplicates case.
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
    // The path is shared, so without this the missing file case would read the lines of the
    // duplicates case.
    fs::remove(path);
    if (std::string_view(c.name) != "missing file") write_file(path, c.content);
    ImportRequest r = import_request(path, c.format);
    r.options.format = c.format;
    // _id 1 recurs from case to case and would be refused as a duplicate if the collection were
    // kept. The missing file case expects an empty collection too, so the drop has to happen even
    // when the file cannot be read.
    r.drop_first = true;
    events_.clear();
    auto result = import_body(*client_, r, recording_job());
    ASSERT_OK(result);
    EXPECT_EQ(result->inserted, c.inserted);
    EXPECT_EQ(result->failed, c.failed);
    std::vector<std::string> codes;
    for (const auto& e : result->errors) codes.push_back(e.code());
    EXPECT_EQ(codes, c.codes);
    // A file error names the file.
    for (const auto& e : result->errors) {
      if (e.code() == "io") {
        EXPECT_EQ(e.params().at("path"), path);
      }
    }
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
  // Its position within its batch of 1000: the third batch's first.
  EXPECT_EQ(stopped->errors.at(0).params().at("index"), "0");

  // Every document refused: the failures are counted and reported.
  ImportRequest again = import_request(path, "jsonl");
  // Nothing is dropped first, so the 2000 documents stored above are still there and every line
  // repeats one of their _ids. The error list stops at 50 while the failed count goes on to 3000.
  auto refused = import_body(*client_, again, recording_job());
  ASSERT_OK(refused);
  EXPECT_EQ(refused->inserted, 0u);
  EXPECT_EQ(refused->failed, 3000u);
  EXPECT_EQ(refused->errors.size(), 50u);

  ImportRequest cancelled = import_request(path, "jsonl");
  cancelled.drop_first = true;
  // Cancelling before the job starts still gives a successful result, with its cancelled flag set
  // and nothing inserted.
  token_.cancel();
  auto c = import_body(*client_, cancelled, recording_job());
  ASSERT_OK(c);
  EXPECT_TRUE(c->cancelled);
  EXPECT_EQ(c->inserted, 0u);
}

// A refused document's index is its place within its batch of 1000, not
// within the file; the counts and the progress follow each batch.
TEST_F(JobsServerTest, ImportReportsARefusedDocumentsPlaceWithinItsBatch) {
  constexpr int kLines = 13000;
  // Positions 1,500 and 12,500 repeat the _ids of the first two lines.
  std::string lines;
  for (int i = 0; i < kLines; ++i) {
    // The repeats fall in batch 2 (1500 - 1000 = 500) and batch 13 (12500 - 12000 = 500), so both
    // report index 500.
    const int id = i == 1500 ? 0 : i == 12500 ? 1 : i;
    lines += "{\"_id\":" + std::to_string(id) + ",\"line\":" + std::to_string(i) + "}\n";
  }
  const std::string path = (dir_ / "in.jsonl").string();
  write_file(path, lines);
  auto imported = import_body(*client_, import_request(path, "jsonl"), recording_job());
  ASSERT_OK(imported);
  EXPECT_EQ(imported->inserted, std::uint64_t{kLines - 2});
  EXPECT_EQ(imported->failed, 2u);
  std::vector<std::string> refused;
  for (const auto& e : imported->errors) refused.push_back(e.code() + " " + e.params().at("index"));
  EXPECT_EQ(refused, (std::vector<std::string>{"import.docFailed 500", "import.docFailed 500"}));
  std::vector<Event> expected;
  for (std::uint64_t batch = 1; batch <= 13; ++batch) {
    // Failures add up over the batches: batch 2 ends at 2000 - 1 = 1999 inserted, batch 13 at
    // 13000 - 2 = 12998. The total stays empty until the closing event pushed after the loop.
    const std::uint64_t failed = (batch >= 2 ? 1 : 0) + (batch >= 13 ? 1 : 0);
    expected.push_back({batch * 1000 - failed, std::nullopt, failed});
  }
  expected.push_back({kLines - 2, kLines - 2, 2});
  EXPECT_EQ(events_, expected);
}

}  // namespace
}  // namespace mg::transfer::testing
