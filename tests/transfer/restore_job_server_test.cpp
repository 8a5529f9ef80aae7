// The restore job against the test server (and an import where it batches
// and orders its documents the same way).

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "jobs_fixture.hpp"

namespace mg::transfer::testing {
namespace {

// The progress a job reported, as the counts of documents processed.
std::vector<std::uint64_t> processed_of(const std::vector<Event>& events) {
  std::vector<std::uint64_t> processed;
  processed.reserve(events.size());
  for (const auto& e : events) processed.push_back(e.processed);
  return processed;
}

// 0, step, 2 × step, ..., up to `last`, which ends it whatever the step.
std::vector<std::uint64_t> steps_to(std::uint64_t last, std::uint64_t step) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t n = step; n < last; n += step) out.push_back(n);
  out.push_back(last);
  return out;
}

// A restore or an import puts its documents in the file's order, in a
// capped collection (which keeps what came last) and in an ordinary one
// alike: one batch after another. The _ids go in a scrambled order, so
// that a server that kept its documents by _id would not pass for one
// that kept the order they came in. Progress follows every batch of 1000.
TEST_F(JobsServerTest, RestoreAndImportKeepTheFilesOrder) {
  constexpr int kDocs = 20000;
  // 7919 is prime to 20,000: every _id once.
  auto scrambled = [](int i) { return static_cast<std::int64_t>((std::int64_t{i} * 7919) % kDocs); };
  std::vector<std::int64_t> in_order(kDocs);
  for (int i = 0; i < kDocs; ++i) in_order[i] = scrambled(i);
  create_capped(db_, "capped");
  for (const char* coll : {"capped", "plain"}) {
    seed(db_, coll, kDocs, [&](int i) { return R"({"_id":)" + std::to_string(scrambled(i)) + "}"; });
    ASSERT_EQ(natural_ids(db_, coll), in_order) << coll;
  }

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
  EXPECT_EQ(natural_ids(other_db_, "plain"), in_order);
  // The start, every batch of "capped" then of "plain", the end.
  constexpr std::uint64_t kBoth = std::uint64_t{2} * kDocs;
  std::vector<std::uint64_t> expected{0};
  for (std::uint64_t n : steps_to(kBoth, 1000)) expected.push_back(n);
  expected.push_back(kBoth);
  EXPECT_EQ(processed_of(events_), expected);

  // An import into an existing capped collection and into an ordinary one.
  constexpr int kLines = 5500;
  const std::string path = (dir_ / "in.jsonl").string();
  std::string lines;
  for (int i = 0; i < kLines; ++i) lines += "{\"_id\":" + std::to_string(scrambled(i)) + "}\n";
  write_file(path, lines);
  create_capped(db_, "imported");
  for (const char* coll : {"imported", "imported_plain"}) {
    SCOPED_TRACE(coll);
    ImportRequest r = import_request(path, "jsonl");
    r.coll = coll;
    events_.clear();
    auto imported = import_body(*client_, r, recording_job());
    ASSERT_OK(imported);
    EXPECT_EQ(imported->inserted, std::uint64_t{kLines});
    EXPECT_EQ(natural_ids(db_, coll), std::vector<std::int64_t>(in_order.begin(), in_order.begin() + kLines));
    // Every batch, then the end.
    expected = steps_to(kLines, 1000);
    expected.push_back(kLines);
    EXPECT_EQ(processed_of(events_), expected);
  }
}

// Counts the inserts that reach the server at the same time: a stand-in in
// front of the test server holds each insert a moment before passing it on,
// so a second insert sent before the first is answered meets it there.
class InsertWatch {
 public:
  InsertWatch() {
    auto options = standin::options_in_front_of(mg::testing::test_server_uri(), MG_TRANSFER_STANDIN_FIXTURES,
                                                standin::Kind::standalone);
    EXPECT_TRUE(options.has_value()) << options.error().to_text();
    if (!options) return;
    options->on_message = [this](const mg::Json& body) {
      if (body.empty() || body.begin().key() != "insert") return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++inserts_;
        most_ = std::max(most_, ++now_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      std::lock_guard<std::mutex> lock(mutex_);
      --now_;
    };
    auto started = standin::StandIn::start(std::move(*options));
    EXPECT_TRUE(started.has_value()) << started.error().to_text();
    if (started) standin_ = std::move(*started);
  }
  bool ok() const { return standin_ != nullptr; }
  std::string uri() const { return standin_ ? standin_->uri() : std::string(); }
  // The inserts seen, and the most held at once.
  std::pair<int, int> counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {inserts_, most_};
  }

 private:
  std::mutex mutex_;
  int inserts_ = 0;
  int now_ = 0;
  int most_ = 0;
  std::unique_ptr<standin::StandIn> standin_;
};

// A batch is sent once it holds 1000 documents or 16 MiB, the document that
// reaches a limit in it, and only once the batch before it is answered;
// progress follows each batch. The same for a restore and an import.
TEST_F(JobsServerTest, RestoreAndImportSendOneBatchOfAThousandDocumentsOrSixteenMebibytesAtATime) {
  struct Case {
    const char* name;
    int documents;
    std::size_t pad;  // string length; the document is 22 bytes more
    std::vector<std::uint64_t> progress;
  };
  const Case cases[] = {
      {"2500 small documents", 2500, 10, {1000, 2000, 2500}},
      // 839 × 20,000 bytes pass 16,777,216; 838 do not.
      {"900 documents of 20,000 bytes", 900, 19978, {839, 900}},
  };
  for (const auto& c : cases) {
    const auto folder = dir_ / c.name;
    fs::create_directories(folder);
    const std::string pad(c.pad, 'p');
    std::string bytes;
    std::string lines;
    for (int i = 0; i < c.documents; ++i) {
      const bson::Document d =
          testing::doc(R"({"_id":{"$numberInt":")" + std::to_string(i) + R"("},"s":")" + pad + "\"}");
      bytes += testing::bytes_of(d);
      lines += bson::to_json_text(d, bson::JsonMode::canonical) + "\n";
    }
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.documents) * (c.pad + 22));
    write_file((folder / "items.bson").string(), bytes);
    write_file((folder / "items.jsonl").string(), lines);
    for (const char* kind : {"restore", "import"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + kind);
      InsertWatch watch;
      ASSERT_TRUE(watch.ok());
      auto client = mongo::Client::create(watch.uri());
      ASSERT_OK(client);
      events_.clear();
      const bool restoring = std::string_view(kind) == "restore";
      std::uint64_t inserted = 0;
      if (restoring) {
        auto restored = restore_body(**client, restore_request(folder.string(), other_db_), recording_job());
        ASSERT_OK(restored);
        inserted = restored->inserted;
      } else {
        ImportRequest r = import_request((folder / "items.jsonl").string(), "jsonl");
        r.db = other_db_;
        r.coll = "items";
        auto imported = import_body(**client, r, recording_job());
        ASSERT_OK(imported);
        inserted = imported->inserted;
      }
      EXPECT_EQ(inserted, static_cast<std::uint64_t>(c.documents));
      // A restore reports its start and its end; an import its end.
      std::vector<std::uint64_t> expected = c.progress;
      if (restoring) expected.insert(expected.begin(), 0);
      expected.push_back(static_cast<std::uint64_t>(c.documents));
      EXPECT_EQ(processed_of(events_), expected);
      const auto [inserts, most] = watch.counts();
      EXPECT_EQ(inserts, static_cast<int>(c.progress.size())) << "one insert per batch";
      EXPECT_EQ(most, 1) << "inserts at the same time";
      EXPECT_EQ(read_all(other_db_, "items").size(), static_cast<std::size_t>(c.documents));
      ASSERT_OK(mongo::run_command(*client_, other_db_, testing::doc(R"({"drop":"items"})").get()));
      (*client)->close();
    }
  }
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
}  // namespace mg::transfer::testing
