// Reading listing replies. The entries are written in the shapes a MongoDB
// server sends (views, time-series and capped collections, per-shard sizes),
// which the test server does not produce.

#include <gtest/gtest.h>

#include "core/json.hpp"

#include "data/listing.hpp"
#include "reply_util.hpp"
#include "testing.hpp"

namespace mg::data {
namespace {

using testing::doc;
using Json = mg::Json;

// Converts listDatabases replies and collection entries, built in memory, into the records that
// the listing commands return. There are two readers for databases: the full one sorts and is
// strict, while the names-only one keeps the order and skips what it cannot read. Collection
// entries are converted one at a time. Most results are compared as dumped text, so the order of
// members and the way numbers are written count too.
TEST(ListingReply, DatabasesSortedByBytesWithSizes) {
  auto reply = doc(R"({"databases": [
      {"name": "local", "sizeOnDisk": 73728, "empty": false},
      {"name": "Sales", "sizeOnDisk": {"$numberLong": "8192"}, "empty": false, "shards": {"s0": 8192}},
      {"name": "admin", "sizeOnDisk": 4096.0, "empty": false},
      {"name": "config", "sizeOnDisk": 0, "empty": true}],
    "totalSize": 86016, "ok": 1})");
  // Sizes arrive as 32-bit, 64-bit and double values and all leave as integers, so 4096.0 is
  // written as 4096. Sorting by bytes puts "Sales" before "admin", and shards and totalSize are
  // dropped.
  auto listed = databases_from_reply(reply.get());
  ASSERT_OK(listed);
  EXPECT_EQ(Json(*listed).dump(),
            R"([{"name":"Sales","sizeOnDisk":8192,"empty":false},{"name":"admin","sizeOnDisk":4096,"empty":false},)"
            R"({"name":"config","sizeOnDisk":0,"empty":true},{"name":"local","sizeOnDisk":73728,"empty":false}])");
}

TEST(ListingReply, UnreadableEntriesFailTheFullListing) {
  // Each reply breaks one rule: a negative size, a fractional size, a name that is not text, a
  // missing empty flag, a number in its place, an entry that is not a document, and no databases
  // array.
  const char* replies[] = {
      R"({"databases": [{"name": "a", "sizeOnDisk": -1, "empty": false}]})",
      R"({"databases": [{"name": "a", "sizeOnDisk": 1.5, "empty": false}]})",
      R"({"databases": [{"name": 5, "sizeOnDisk": 1, "empty": false}]})",
      R"({"databases": [{"name": "a", "sizeOnDisk": 1}]})",
      R"({"databases": [{"name": "a", "sizeOnDisk": 1, "empty": 0}]})",
      R"({"databases": [5]})",
      R"({"ok": 1})",
  };
  for (const char* text : replies) {
    auto reply = doc(text);
    EXPECT_ERROR(databases_from_reply(reply.get()), "other");
  }
}

// The entry with the numeric name is left out and its neighbours survive. Size 0 and empty false
// are fillers here, not measurements, so they say nothing about the database.
TEST(ListingReply, NamesOnlyKeepServerOrder) {
  auto reply = doc(R"({"databases": [{"name": "zeta"}, {"name": "Alpha"}, {"name": 3}, {"name": "beta"}]})");
  EXPECT_EQ(Json(database_names_from_reply(reply.get())).dump(),
            R"([{"name":"zeta","sizeOnDisk":0,"empty":false},{"name":"Alpha","sizeOnDisk":0,"empty":false},)"
            R"({"name":"beta","sizeOnDisk":0,"empty":false}])");
}

// Only known options are copied, in a fixed order: max, size, capped comes out as capped, size,
// max, and "other" is dropped. Options that are not a document become null, unlike an empty
// document, which stays {}. A missing info reads as not read-only.
TEST(ListingReply, CollectionEntries) {
  struct Case {
    const char* spec;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"name": "v", "type": "view", "options": {"viewOn": "orders", "pipeline": [{"$match": {"a": 1}}]},
           "info": {"readOnly": true}})",
       R"({"name":"v","kind":"view","readOnly":true,"options":{"viewOn":"orders","pipeline":[{"$match":{"a":1}}]}})"},
      {R"({"name": "t", "type": "timeseries", "options": {"expireAfterSeconds": {"$numberLong": "60"},
           "timeseries": {"timeField": "ts", "granularity": "seconds"}}, "info": {"readOnly": false}})",
       R"({"name":"t","kind":"timeseries","readOnly":false,"options":{"timeseries":{"timeField":"ts",)"
       R"("granularity":"seconds"},"expireAfterSeconds":60}})"},
      {R"({"name": "c", "type": "collection", "options": {"max": 10, "size": 4096, "capped": true, "other": 1},
           "info": {"readOnly": false, "uuid": {"$uuid": "00112233-4455-6677-8899-aabbccddeeff"}},
           "idIndex": {"v": 2, "key": {"_id": 1}, "name": "_id_"}})",
       R"({"name":"c","kind":"collection","readOnly":false,"options":{"capped":true,"size":4096,"max":10}})"},
      {R"({"name": "plain", "type": "collection", "options": {}, "info": {"readOnly": false}})",
       R"({"name":"plain","kind":"collection","readOnly":false,"options":{}})"},
      {R"({"name": "odd", "type": "collection", "options": 5})",
       R"({"name":"odd","kind":"collection","readOnly":false,"options":null})"},
  };
  for (const Case& c : cases) {
    auto spec = doc(c.spec);
    EXPECT_EQ(mg::Json(collection_info_from_spec(spec.get())).dump(), c.expected) << c.spec;
  }
}

}  // namespace
}  // namespace mg::data
