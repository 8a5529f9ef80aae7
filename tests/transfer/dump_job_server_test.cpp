// The dump job against the test server.

#include <gtest/gtest.h>

#include "jobs_fixture.hpp"

namespace mg::transfer::testing {
namespace {

// "A" is dumped before "b", and progress runs across both: the step at 1000 is the 3 documents of
// "A" plus 997 of "b". The second pass repeats everything with gzip.
TEST_F(JobsServerTest, DumpAndRestoreRoundTrip) {
  seed(db_, "b", 2500, testing::typed_document);
  seed(db_, "A", 3, [](int i) { return R"({"_id":)" + std::to_string(i) + R"(,"a":"x"})"; });
  create_index(db_, "A", R"({"a":1})", "a_1");
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    events_.clear();
    // The plain files of the first pass go away, so the gzip restore can only be reading the .gz
    // files.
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
    // Steps come at each full thousand and once more at the end, where 2503 is no round number.
    EXPECT_EQ(processed, (std::vector<std::uint64_t>{0, 1000, 2000, 2503}));
    // By the last event the count must have answered, so here the total is required and not just
    // checked when present.
    EXPECT_EQ(events_.back(), (Event{2503, 2503, 0}));
    const std::string suffix = gzip ? ".gz" : "";
    EXPECT_TRUE(fs::exists(dir_ / db_ / ("b.bson" + suffix)));
    // The reported size is that of the file on disk, so for gzip it is the packed size.
    EXPECT_EQ(dumped->collections[1].bytes, fs::file_size(dir_ / db_ / ("b.bson" + suffix)));
    for (const auto& entry : fs::directory_iterator(dir_ / db_)) {
      EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
    }

    RestoreRequest restore = restore_request(dumped->path, other_db_);
    // On the second pass the target database still holds the first pass's documents, and the same
    // _id values would clash with them.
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
    // A restore reports no total, not even in its last event.
    EXPECT_EQ(events_.back(), (Event{2503, std::nullopt, 0}));
  }
}

// With k = i % 2, the filter matches the five odd _id values out of ten. It is written loosely on
// purpose of the syntax: outer spaces and an unquoted key are accepted.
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
  // The total is counted under the same filter, so it is 5 and never the 10 documents of the
  // collection.
  for (const auto& e : events_) EXPECT_TRUE(!e.total || *e.total == 5u);
  EXPECT_EQ(events_.back(), (Event{5, 5, 0}));

  // An empty collection name counts as a name that isn't found; only an absent one means the whole
  // database.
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
    // For a filter that doesn't parse, the code's prefix is compared, so any parse error passes.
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
  // Joined to the chosen folder, these names would lead to that folder itself or to its parent
  // instead of a folder of their own.
  for (const char* name : {"", ".", ".."}) {
    DumpRequest odd = dump_request(false);
    odd.db = name;
    EXPECT_FALSE(dump_body(*client_, odd, recording_job()).has_value()) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "items.bson"));
}

// The 10 documents of "a" are complete before "b" starts, so the cancel at 1000 lands 990
// documents into "b". That leaves one finished collection and one cut off in the middle.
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
                 system_file_ops(),
                 keeper_};
  auto dumped = dump_body(*client_, dump_request(false), job);
  EXPECT_ERROR(dumped, "job.cancelled");
  EXPECT_TRUE(fs::exists(folder / "a.bson"));
  EXPECT_TRUE(fs::exists(folder / "a.metadata.json"));
  EXPECT_EQ(read_file((folder / "b.bson").string()), "old documents");
  EXPECT_EQ(read_file((folder / "b.metadata.json").string()), "old metadata");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The exact list also proves that no temporary file stays behind. It is compared sorted, so the
  // mark's name has to sort after the "b" files.
  EXPECT_EQ(names,
            (std::vector<std::string>{"a.bson", "a.metadata.json", "b.bson", "b.metadata.json", kUnfinishedDumpMark}));
  // The restore pane learns that this dump did not finish.
  auto entries = scan_dump_dir(folder.string());
  ASSERT_OK(entries);
  // The mark speaks for the whole folder: "a" is flagged too, although its own files are complete.
  for (const auto& e : *entries) EXPECT_TRUE(e.unfinished) << e.source_coll;

  // A finished dump of the whole database takes the mark away.
  token_ = CancelToken();
  // This dump goes into the same folder, with the old files of "b" and the mark still there, so a
  // dump needn't start from an empty folder.
  ASSERT_OK(dump_body(*client_, dump_request(false), recording_job()));
  EXPECT_FALSE(fs::exists(folder / kUnfinishedDumpMark));
}

TEST_F(JobsServerTest, DumpEndsWhenItsConnectionIsClosed) {
  seed(db_, "a", 600, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  seed(db_, "b", 600, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  int checks = 0;
  JobContext job = recording_job();
  // The connection counts as open for two checks and closed from the third on. The dump has to
  // keep asking while it runs; a single check at the start would let it finish.
  job.connected = [&checks] { return ++checks < 3; };
  EXPECT_ERROR(dump_body(*client_, dump_request(false), job), "conn.notConnected");
  // At least three, not exactly three, since the dump may ask again after the first "no".
  EXPECT_GE(checks, 3);
  EXPECT_FALSE(fs::exists(dir_ / db_ / "b.bson"));
}

// Both halves put something that is not a regular dump file or folder in the way, and both expect
// it to be there unchanged afterwards.
TEST_F(JobsServerTest, DumpPlacesOnlyWhereItMay) {
  seed(db_, "a", 3, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  // The database folder's place holds a file: refused before anything.
  write_file((dir_ / db_).string(), "a file");
  EXPECT_ERROR(dump_body(*client_, dump_request(false), recording_job()), "io");
  EXPECT_EQ(read_file((dir_ / db_).string()), "a file");
  fs::remove(dir_ / db_);
  // A FIFO where a dump file goes is refused and left as it is.
  fs::create_directories(dir_ / db_);
  // Opening a FIFO for writing normally waits for a reader, so a dump that simply opened the path
  // could hang here.
  ASSERT_EQ(::mkfifo((dir_ / db_ / "a.bson").c_str(), 0600), 0);
  EXPECT_ERROR(dump_body(*client_, dump_request(false), recording_job()), "io");
  EXPECT_TRUE(fs::is_fifo(dir_ / db_ / "a.bson"));
  // The metadata isn't placed either, so no half of the collection's pair is left alone in the
  // folder.
  EXPECT_FALSE(fs::exists(dir_ / db_ / "a.metadata.json"));
}

}  // namespace
}  // namespace mg::transfer::testing
