/*
 * Drives the write, count, command and cursor functions against a live test server, using the
 * client and the per-test database of ServerTest. A test takes a lease, writes documents built
 * from JSON, and then reads back or counts to see what the server really holds. Operations borrow
 * the lease, while a Cursor takes it over and gives it back through take_lease. Where a call must
 * be refused, the test also looks at the stored data where that could have changed.
 */
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bson_json.hpp"
#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"
#include "server_fixture.hpp"
#include "testing.hpp"

namespace mg::mongo {
namespace {

using testing::doc_from_json;
using testing::ServerTest;

// The result only borrows from docs: the vector must outlive it and must not grow or shrink
// meanwhile, or the pointers dangle.
std::vector<const bson_t*> pointers(const std::vector<bson::Document>& docs) {
  std::vector<const bson_t*> out;
  out.reserve(docs.size());
  for (const auto& d : docs) out.push_back(&d.get());
  return out;
}

// Gives an empty string for a document without elements.
std::string first_key(const bson_t& doc) {
  bson_iter_t it;
  if (bson_iter_init(&it, &doc) && bson_iter_next(&it)) return bson_iter_key(&it);
  return {};
}

TEST_F(ServerTest, InsertManyReturnsTheIdsItSent) {
  Lease lease = this->lease();
  // Ids are left out on both sides of a document that has its own, so an answer that skipped or
  // reordered entries would show.
  std::vector<bson::Document> docs;
  docs.push_back(doc_from_json(R"({"name": "first"})"));
  docs.push_back(doc_from_json(R"({"name": "second", "_id": 5})"));
  docs.push_back(doc_from_json(R"({"name": "third"})"));
  auto ids = insert_many(lease, db_, "items", pointers(docs));
  ASSERT_OK(ids);
  ASSERT_EQ(ids->size(), 3u);
  EXPECT_EQ((*ids)[0].get().value_type, BSON_TYPE_OID);
  EXPECT_EQ((*ids)[1].get().value_type, BSON_TYPE_INT32);
  EXPECT_EQ((*ids)[1].get().value.v_int32, 5);
  EXPECT_EQ((*ids)[2].get().value_type, BSON_TYPE_OID);
  EXPECT_FALSE(bson_oid_equal(&(*ids)[0].get().value.v_oid, &(*ids)[2].get().value.v_oid));

  // The stored documents carry exactly those ids, the generated ones first.
  bson::Document by_name = doc_from_json(R"({"name": "first"})");
  // The lease moves into the cursor here, so nothing after this line may use the local one.
  auto cursor = Cursor::find(std::move(lease), db_, "items", by_name.get());
  ASSERT_OK(cursor);
  auto found = cursor->collect();
  ASSERT_OK(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(first_key((*found)[0].get()), "_id");
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, &(*found)[0].get(), "_id"));
  EXPECT_TRUE(bson_oid_equal(bson_iter_oid(&it), &(*ids)[0].get().value.v_oid));
}

// A write waits at the gate for the fences of the client it writes with:
// those it was made with (an application's, shared by its clients) or, made
// without any, fences of its own. A hold on other fences holds it back in
// no case.
TEST_F(ServerTest, AWriteWaitsForTheFencesOfItsClientAlone) {
  const auto shared = WriteFences::make();
  auto given = Client::create(mg::testing::test_server_uri(), {.fences = shared});
  auto bare = Client::create(mg::testing::test_server_uri());
  ASSERT_OK(given);
  ASSERT_OK(bare);
  // The case table below dereferences this pointer, so a null has to end the test here.
  ASSERT_NE(client_->fences(), nullptr) << "a client made without fences writes ungated";
  EXPECT_EQ((*given)->fences(), shared);
  EXPECT_NE((*bare)->fences(), client_->fences()) << "two clients made without fences share them";
  // The cases hold references, so the clients and the fences must outlive the table.
  struct Case {
    const char* name;
    Client& writer;
    WriteFences& held;
    bool waits;
  };
  const Case cases[] = {
      {"the fences it was given", **given, *shared, true},
      {"its own fences", *client_, *client_->fences(), true},
      {"another application's fences", *client_, *shared, false},
      {"another bare client's fences", *client_, *(*bare)->fences(), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases write "_id" 1 into the same database; a collection per case keeps them from
    // failing as duplicates.
    const std::string coll = "gated" + std::to_string(n++);
    // The hold is in place before the thread starts; otherwise the write could be through before
    // there was anything to wait for.
    FenceHold hold = c.held.hold_fence({db_, coll, Writer::import, 1});
    std::atomic<bool> returned{false};
    // Starts as an empty success and is replaced on the writer thread. This thread reads it only
    // after join(), so it needs no lock; the flag polled in the meantime is the atomic one.
    Result<std::vector<Value>> written = std::vector<Value>{};
    std::thread writer([&] {
      auto lease = c.writer.lease();
      if (lease) {
        std::vector<bson::Document> docs;
        docs.push_back(doc_from_json(R"({"_id": 1})"));
        written = insert_many(*lease, db_, coll, pointers(docs));
      } else {
        written = std::unexpected(lease.error());
      }
      returned = true;
    });
    if (c.waits) {
      // A failed EXPECT carries on to the release and the join. An ASSERT would leave the function
      // with the thread still joinable, and destroying such a std::thread ends the program.
      EXPECT_TRUE(mg::testing::wait_until([&] { return c.held.fence_waits().size() == 1; }))
          << "the write did not wait for its client's fence";
      EXPECT_FALSE(returned.load()) << "the write went past its client's fence";
    } else {
      // The hold is still in place at this point, so a write that returns has passed without
      // regard to it.
      EXPECT_TRUE(mg::testing::wait_until([&] { return returned.load(); }))
          << "the write waited for fences not its client's";
    }
    // The release has to come before the join: in the waiting cases the thread ends only once the
    // fence is let go, and joining first would block on it.
    hold.release();
    writer.join();
    ASSERT_OK(written);
    EXPECT_TRUE(c.held.fence_waits().empty());
  }
}

TEST_F(ServerTest, DuplicateKeysAreReported) {
  Lease lease = this->lease();
  bson::Document one = doc_from_json(R"({"_id": 1, "email": "a@example.org"})");
  ASSERT_OK(insert_one(lease, db_, "people", one.get()));

  // Duplicate _id through both write paths.
  EXPECT_ERROR(insert_one(lease, db_, "people", one.get()), "mongo.duplicateKey");
  std::vector<bson::Document> batch;
  // The new "_id" 2 comes first and the taken 1 second, so the batch must report an error even
  // though its first document is acceptable.
  batch.push_back(doc_from_json(R"({"_id": 2})"));
  batch.push_back(doc_from_json(R"({"_id": 1})"));
  auto many = insert_many(lease, db_, "people", pointers(batch));
  EXPECT_ERROR(many, "mongo.duplicateKey");
  if (!many) {
    EXPECT_TRUE(many.error().detail().has_value());
  }

  // A unique secondary index.
  bson::Document create = doc_from_json(
      R"({"createIndexes": "people", "indexes": [{"key": {"email": 1}, "name": "email_1", "unique": true}]})");
  // The index can be built because the stored documents do not clash: at most one, "_id" 2, has no
  // email, and a unique index counts a missing field as null, which it allows once.
  ASSERT_OK(run_command(lease, db_, create.get()));
  // "_id" 3 is unused, so only the email can collide.
  bson::Document same_email = doc_from_json(R"({"_id": 3, "email": "a@example.org"})");
  EXPECT_ERROR(insert_one(lease, db_, "people", same_email.get()), "mongo.duplicateKey");
  // A replacement the server refuses, as it refuses one that changes the
  // "_id", comes back as a write error of a reply the server calls ok: it
  // is a failure, and the stored document stays as it was.
  bson::Document other = doc_from_json(R"({"_id": 4, "email": "b@example.org"})");
  ASSERT_OK(insert_one(lease, db_, "people", other.get()));
  auto replaced = replace_one(lease, db_, "people", doc_from_json(R"({"_id": 4})").get(),
                              doc_from_json(R"({"_id": 5, "email": "c@example.org"})"));
  ASSERT_FALSE(replaced.has_value());
  EXPECT_NE(replaced.error().detail().value_or("").find("_id"), std::string::npos);
  // Matching on both the old "_id" and the old email shows that neither field was changed.
  auto kept = count_documents(lease, db_, "people", doc_from_json(R"({"_id": 4, "email": "b@example.org"})").get());
  ASSERT_OK(kept);
  EXPECT_EQ(*kept, 1);
}

TEST_F(ServerTest, UpdatesAndDeletesReportCounts) {
  Lease lease = this->lease();
  std::vector<bson::Document> docs;
  docs.reserve(4);
  for (int i = 0; i < 4; ++i) {
    // i % 2 puts "_id" 0 and 2 in group 0, and 1 and 3 in group 1.
    docs.push_back(doc_from_json(R"({"_id": )" + std::to_string(i) + R"(, "group": )" + std::to_string(i % 2) + "}"));
  }
  ASSERT_OK(insert_many(lease, db_, "c", pointers(docs)));

  bson::Document group0 = doc_from_json(R"({"group": 0})");
  bson::Document set_flag = doc_from_json(R"({"$set": {"flag": true}})");
  auto updated = update_many(lease, db_, "c", group0.get(), set_flag.get());
  ASSERT_OK(updated);
  EXPECT_EQ(updated->matched, 2);
  EXPECT_EQ(updated->modified, 2);

  bson::Document id1 = doc_from_json(R"({"_id": 1})");
  bson::Document replacement = doc_from_json(R"({"_id": 1, "group": 7})");
  // The replacement is handed over as a Document of its own, so a copy is passed and the original
  // stays usable for the calls below.
  auto replaced = replace_one(lease, db_, "c", id1.get(), bson::Document::copy_of(replacement.get()));
  ASSERT_OK(replaced);
  EXPECT_EQ(replaced->matched, 1);
  bson::Document nobody = doc_from_json(R"({"_id": 99})");
  auto missed = replace_one(lease, db_, "c", nobody.get(), bson::Document::copy_of(replacement.get()));
  ASSERT_OK(missed);
  EXPECT_EQ(missed->matched, 0);  // no upsert
  // Update operators in a replacement are refused before anything is sent:
  // the server would apply them as an update.
  EXPECT_ERROR(replace_one(lease, db_, "c", id1.get(), bson::Document::copy_of(set_flag.get())),
               "mongo.invalidArgument");
  // "_id" 1 was in group 1 when the flag was set on group 0, so a match here could only come from
  // the refused replacement.
  auto untouched = count_documents(lease, db_, "c", doc_from_json(R"({"_id": 1, "flag": true})").get());
  ASSERT_OK(untouched);
  EXPECT_EQ(*untouched, 0);
  // And an update without operators is refused the other way round.
  EXPECT_ERROR(update_many(lease, db_, "c", group0.get(), replacement.get()), "mongo.invalidArgument");

  // An empty filter matches every document.
  bson::Document all;
  auto counted = count_documents(lease, db_, "c", group0.get());
  ASSERT_OK(counted);
  EXPECT_EQ(*counted, 2);
  auto estimated = estimated_document_count(lease, db_, "c");
  ASSERT_OK(estimated);
  EXPECT_EQ(*estimated, 4);

  // Two documents match the filter but only one may go, which leaves 4 - 1 = 3 for delete_many
  // below.
  auto one = delete_one(lease, db_, "c", group0.get());
  ASSERT_OK(one);
  EXPECT_EQ(*one, 1);
  auto none = delete_one(lease, db_, "c", nobody.get());
  ASSERT_OK(none);
  EXPECT_EQ(*none, 0);
  auto rest = delete_many(lease, db_, "c", all.get());
  ASSERT_OK(rest);
  EXPECT_EQ(*rest, 3);
}

TEST_F(ServerTest, ReplacementsTheServerMustNotStoreAreRefusedBeforeSending) {
  Lease lease = this->lease();
  std::vector<bson::Document> docs;
  docs.push_back(doc_from_json(R"({"_id": 1, "v": "before"})"));
  ASSERT_OK(insert_many(lease, db_, "r", pointers(docs)));
  bson::Document id1 = doc_from_json(R"({"_id": 1})");

  // 17 MiB: refused as an insert of the same document is, and nothing is
  // stored.
  bson::Document large;
  BSON_APPEND_INT32(large.mutable_get(), "_id", 1);
  // The server's limit for a document is 16 MiB, so this string alone goes past it.
  const std::string blob(std::size_t{17} * 1024 * 1024, 'x');
  BSON_APPEND_UTF8(large.mutable_get(), "blob", blob.c_str());
  std::vector<const bson_t*> one{&large.get()};
  // Goes to another collection, where no stored "_id" 1 can cause a duplicate key error in place
  // of the size error.
  auto inserted = insert_many(lease, db_, "other", one);
  ASSERT_FALSE(inserted.has_value());
  auto replaced = replace_one(lease, db_, "r", id1.get(), bson::Document::copy_of(large.get()));
  ASSERT_FALSE(replaced.has_value());
  // Compares the two codes with each other, so the test holds both paths to one answer without
  // fixing which code it is.
  EXPECT_EQ(replaced.error().code(), inserted.error().code());
  EXPECT_NE(replaced.error().detail().value_or("").find("too large"), std::string::npos);

  // A "$" key anywhere at the top level, not only first.
  for (const char* json : {R"({"_id": 1, "$set": {"v": "after"}})", R"({"_id": 1, "v": "after", "$inc": {"n": 1}})"}) {
    SCOPED_TRACE(json);
    EXPECT_ERROR(replace_one(lease, db_, "r", id1.get(), doc_from_json(json)), "mongo.invalidArgument");
  }
  auto untouched = count_documents(lease, db_, "r", doc_from_json(R"({"_id": 1, "v": "before"})").get());
  ASSERT_OK(untouched);
  EXPECT_EQ(*untouched, 1);
  // A plain replacement still runs.
  ASSERT_OK(replace_one(lease, db_, "r", id1.get(), doc_from_json(R"({"_id": 1, "v": "after"})")));
}

TEST_F(ServerTest, CursorReadsEveryBatchAndReportsErrors) {
  Lease lease = this->lease();
  std::vector<bson::Document> docs;
  docs.reserve(230);
  for (int i = 0; i < 230; ++i) docs.push_back(doc_from_json(R"({"n": )" + std::to_string(i) + "}"));
  ASSERT_OK(insert_many(lease, db_, "many", pointers(docs)));

  bson::Document all;
  // 230 documents at 50 a batch take five batches, 50 * 4 + 30, so collect() has to fetch beyond
  // the first. The sort makes n = 229 the last one.
  bson::Document opts = doc_from_json(R"({"batchSize": 50, "sort": {"n": 1}})");
  auto cursor = Cursor::find(std::move(lease), db_, "many", all.get(), &opts.get());
  ASSERT_OK(cursor);
  auto found = cursor->collect();
  ASSERT_OK(found);
  ASSERT_EQ(found->size(), 230u);
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, &found->back().get(), "n"));
  EXPECT_EQ(bson_iter_as_int64(&it), 229);

  // The cursor's error document gives the server's code name.
  bson::Document bad_filter = doc_from_json(R"({"$noSuchOperator": 1})");
  // One lease serves the whole test: each cursor gives it up to the next and is not read from
  // again.
  auto failing = Cursor::find(std::move(*cursor).take_lease(), db_, "many", bad_filter.get());
  // Opening the cursor succeeds even with a bad filter; the server's refusal appears at the first
  // next().
  ASSERT_OK(failing);
  auto first = failing->next();
  EXPECT_ERROR(first, "mongo.command");
  if (!first) {
    EXPECT_EQ(first.error().params().at("codeName"), "BadValue");
  }

  // The stages are keyed "0" and "1", the way BSON lays out an array. The match keeps n = 0, 1 and
  // 2, and $count folds them into a single document with total 3.
  bson::Document pipeline = doc_from_json(R"({"0": {"$match": {"n": {"$lt": 3}}}, "1": {"$count": "total"}})");
  auto agg = Cursor::aggregate(std::move(*failing).take_lease(), db_, "many", pipeline.get());
  ASSERT_OK(agg);
  auto counted = agg->collect();
  ASSERT_OK(counted);
  ASSERT_EQ(counted->size(), 1u);
  ASSERT_TRUE(bson_iter_init_find(&it, &(*counted)[0].get(), "total"));
  EXPECT_EQ(bson_iter_as_int64(&it), 3);

  bson::Document bad_stage = doc_from_json(R"({"0": {"$noSuchStage": {}}})");
  auto bad_agg = Cursor::aggregate(std::move(*agg).take_lease(), db_, "many", bad_stage.get());
  // As with find, the bad stage is reported on reading, not on opening.
  ASSERT_OK(bad_agg);
  EXPECT_ERROR(bad_agg->collect(), "mongo.command");
}

}  // namespace
}  // namespace mg::mongo
