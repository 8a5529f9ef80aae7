// The restore job against the test server (and an import where it keeps
// the same order).

#include <gtest/gtest.h>

#include "jobs_fixture.hpp"

namespace mg::transfer::testing {
namespace {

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
  // Batches of at most 10,000 documents, "capped" first, then "plain" (whose
  // batches run several at a time, and are still reported in the file's
  // order).
  std::vector<std::uint64_t> processed;
  processed.reserve(events_.size());
  for (const auto& e : events_) processed.push_back(e.processed);
  ASSERT_GE(processed.size(), 4u);
  EXPECT_EQ(processed.front(), 0u);
  EXPECT_EQ(processed.back(), 2u * kDocs);
  EXPECT_TRUE(std::is_sorted(processed.begin(), processed.end()));
  EXPECT_NE(std::find(processed.begin(), processed.end(), std::uint64_t{kDocs}), processed.end())
      << "the capped collection is reported whole before the next one starts";
  for (std::size_t i = 1; i < processed.size(); ++i) EXPECT_LE(processed[i] - processed[i - 1], 10000u);

  // An import into an existing capped collection, in batches of at most
  // 10,000, one at a time.
  constexpr int kLines = 22000;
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
  EXPECT_LE(processed.front(), 10000u);
  for (std::size_t i = 1; i < processed.size(); ++i) EXPECT_LE(processed[i] - processed[i - 1], 10000u);
}

// A batch is sent once it holds 10,000 documents or 16 MiB, the document
// that reaches a limit in it; progress follows each batch.
TEST_F(JobsServerTest, RestoreSendsBatchesOfTenThousandDocumentsOrSixteenMebibytes) {
  struct Case {
    const char* name;
    int documents;
    std::size_t pad;  // string length; the document is 22 bytes more
    std::vector<std::uint64_t> progress;
  };
  const Case cases[] = {
      {"25,000 small documents", 25000, 10, {10000, 20000, 25000}},
      // 839 × 20,000 bytes pass 16,777,216; 838 do not.
      {"900 documents of 20,000 bytes", 900, 19978, {839, 900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir_ / c.name;
    fs::create_directories(folder);
    const std::string pad(c.pad, 'p');
    std::string bytes;
    for (int i = 0; i < c.documents; ++i) {
      bytes += testing::bytes_of(testing::doc(R"({"_id":)" + std::to_string(i) + R"(,"s":")" + pad + "\"}"));
    }
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.documents) * (c.pad + 22));
    write_file((folder / "items.bson").string(), bytes);
    events_.clear();
    auto restored = restore_body(*client_, restore_request(folder.string(), other_db_), recording_job());
    ASSERT_OK(restored);
    EXPECT_EQ(restored->inserted, static_cast<std::uint64_t>(c.documents));
    // The first event is the start's, the last the end's.
    ASSERT_GE(events_.size(), 2u);
    std::vector<std::uint64_t> batches;
    for (std::size_t i = 1; i + 1 < events_.size(); ++i) batches.push_back(events_[i].processed);
    EXPECT_EQ(batches, c.progress);
    EXPECT_EQ(read_all(other_db_, "items").size(), static_cast<std::size_t>(c.documents));
    ASSERT_OK(mongo::run_command(*client_, other_db_, testing::doc(R"({"drop":"items"})").get()));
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
