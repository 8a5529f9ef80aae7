// Typed documents and prepared finds sent to a real server: the BSON the
// value tree produces is accepted and the find command means what it says.

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <string>
#include <vector>

#include "query/find_query.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "testing.hpp"

namespace mg::query {
namespace {

// Runs typed shell text against a live MongoDB server and checks which documents come back.
// Inserted text goes through parse_shell_documents and to_bson into a collection that is dropped
// before and after each test. Queries go through prepare_find_query, build_find_command and
// to_bson, and results are compared by their "n" values alone, so the documents a test inserts
// need distinct "n" values.
class FindOnServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mongoc_init();
    // A null handler turns off the driver's own logging for the whole process.
    mongoc_log_set_handler(nullptr, nullptr);
  }

  void SetUp() override {
    bson_error_t error;
    mongoc_uri_t* uri = mongoc_uri_new_with_error(mg::testing::test_server_uri().c_str(), &error);
    ASSERT_NE(uri, nullptr) << error.message;
    client_ = mongoc_client_new_from_uri(uri);
    mongoc_uri_destroy(uri);
    ASSERT_NE(client_, nullptr);
    // The process id keeps test processes running at the same time on one machine out of each
    // other's database.
    db_name_ = "query_test_" + std::to_string(::getpid());
    coll_ = mongoc_client_get_collection(client_, db_name_.c_str(), "items");
    mongoc_collection_drop(coll_, nullptr);
  }

  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so either pointer may still
    // be null. The collection goes first because it works through the client.
    if (coll_ != nullptr) {
      mongoc_collection_drop(coll_, nullptr);
      mongoc_collection_destroy(coll_);
    }
    if (client_ != nullptr) mongoc_client_destroy(client_);
  }

  // A failed ASSERT here returns from this helper only; the calling test is marked failed but runs
  // on.
  void insert_typed(std::string_view text) {
    auto docs = parse_shell_documents(text);
    ASSERT_OK(docs);
    for (const Document& d : *docs) {
      auto b = to_bson(d);
      ASSERT_OK(b);
      bson_error_t error;
      ASSERT_TRUE(mongoc_collection_insert_one(coll_, &b->get(), nullptr, nullptr, &error)) << error.message;
    }
  }

  // Runs the find command of the prepared query; returns the "n" field of
  // each document of the first batch.
  std::vector<std::int64_t> run_find(const FindQuery& q) {
    std::vector<std::int64_t> out;
    auto prepared = prepare_find_query(q);
    EXPECT_TRUE(prepared.has_value()) << prepared.error().to_text();
    if (!prepared) return out;
    auto cmd = to_bson(build_find_command(*prepared, "items"));
    EXPECT_TRUE(cmd.has_value());
    if (!cmd) return out;
    // The driver initialises the reply on failure too, which is why it is destroyed below whatever
    // the command returned.
    bson_t reply;
    bson_error_t error;
    bool ok = mongoc_client_command_simple(client_, db_name_.c_str(), &cmd->get(), nullptr, &reply, &error);
    EXPECT_TRUE(ok) << error.message;
    bson_iter_t it, batch;
    if (ok && bson_iter_init(&it, &reply) && bson_iter_find_descendant(&it, "cursor.firstBatch", &batch) &&
        BSON_ITER_HOLDS_ARRAY(&batch)) {
      bson_iter_t docs;
      bson_iter_recurse(&batch, &docs);
      while (bson_iter_next(&docs)) {
        bson_iter_t field;
        bson_iter_recurse(&docs, &field);
        // The conversion accepts int32, int64 and double, so the stored 4.0 comes back as 4. A
        // document without "n" adds nothing to the result.
        if (bson_iter_find(&field, "n")) out.push_back(bson_iter_as_int64(&field));
      }
    }
    bson_destroy(&reply);
    return out;
  }

  mongoc_client_t* client_ = nullptr;
  mongoc_collection_t* coll_ = nullptr;
  std::string db_name_;
};

TEST_F(FindOnServer, PreparedFindSelectsSortsSkipsAndLimits) {
  insert_typed(R"([
    {_id: ObjectId('507f1f77bcf86cd799439011'), n: 1, tag: 'red', at: ISODate('2024-01-01')},
    {n: NumberLong(2), tag: 'blue', at: ISODate('2024-02-01T00:00:00Z')},
    {n: 3, tag: "Red", at: {$date: '2024-03-01T00:00:00Z'}, big: NumberLong('9007199254740993')},
    {n: 4.0, tag: 'green', at: new Date(1714521600000)},
  ])");

  FindQuery q;
  q.filter = "{at: {$gte: ISODate('2024-02-01')}} // from February";
  q.sort = "{n: -1}";
  EXPECT_EQ(run_find(q), (std::vector<std::int64_t>{4, 3, 2}));

  // Of the sorted 4, 3, 2 the skip drops 4 and the limit keeps 3.
  q.skip = 1;
  q.limit = 1;
  EXPECT_EQ(run_find(q), (std::vector<std::int64_t>{3}));

  FindQuery by_regex;
  by_regex.filter = "{tag: /^red$/i}";
  by_regex.sort = "{n: 1}";
  EXPECT_EQ(run_find(by_regex), (std::vector<std::int64_t>{1, 3}));

  FindQuery by_id;
  by_id.filter = "{_id: {$oid: '507f1f77bcf86cd799439011'}}";
  EXPECT_EQ(run_find(by_id), (std::vector<std::int64_t>{1}));

  FindQuery exact_long;
  // This is 2^53 + 1, which a double cannot hold. If either the stored or the sought number passed
  // through one, it would become 9007199254740992 and the two would not match.
  exact_long.filter = "{big: NumberLong('9007199254740993')}";
  EXPECT_EQ(run_find(exact_long), (std::vector<std::int64_t>{3}));

  // A skip beyond the signed range skips everything instead of failing.
  FindQuery huge_skip;
  huge_skip.skip = 18446744073709551615u;
  EXPECT_EQ(run_find(huge_skip), (std::vector<std::int64_t>{}));
}

}  // namespace
}  // namespace mg::query
