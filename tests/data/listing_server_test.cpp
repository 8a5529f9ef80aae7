// Listing databases and collections on the test server.

#include <gtest/gtest.h>

#include <algorithm>

#include "command_harness.hpp"

namespace mg::data::testing {
namespace {

using Listing = ServerCommandTest;

// Runs the listing commands through the harness against a live server, so the paging of the cursor
// and the connection lookup are covered along with the conversion. Each test creates its own
// collections in db_ first and then lists them. The exact names and counts hold only if that
// database starts out empty.
TEST_F(Listing, DatabasesAndCollections) {
  // Inserting creates the collection. The mixed case tells byte order from alphabetical order:
  // "Zones" must come before "archive".
  for (const char* coll : {"orders", "Orders", "Zones", "archive"}) {
    harness_.ok("insert_documents", on(coll, {{"documents", "{a: 1}"}}));
  }
  Json collections = harness_.ok("list_collections", {{"connId", conn_id_}, {"db", db_}});
  ASSERT_TRUE(collections.is_array());
  std::vector<std::string> names;
  for (const Json& c : collections) {
    names.push_back(c["name"]);
    EXPECT_EQ(c["kind"], "collection");
    EXPECT_EQ(c["readOnly"], false);
    EXPECT_TRUE(c["options"].is_object()) << c.dump();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Orders", "Zones", "archive", "orders"}));

  Json databases = harness_.ok("list_databases", {{"connId", conn_id_}});
  ASSERT_TRUE(databases.is_array());
  std::vector<std::string> db_names;
  for (const Json& d : databases) {
    db_names.push_back(d["name"]);
    EXPECT_TRUE(d["sizeOnDisk"].is_number_unsigned()) << d.dump();
    EXPECT_TRUE(d["empty"].is_boolean());
  }
  EXPECT_TRUE(std::is_sorted(db_names.begin(), db_names.end()));
  // The server may hold other databases, so this one is only looked for and the list is not
  // compared as a whole.
  EXPECT_NE(std::find(db_names.begin(), db_names.end(), db_), db_names.end());
}

TEST_F(Listing, CappedOptionsAndManyCollections) {
  harness_.ok("run_command",
              {{"connId", conn_id_}, {"db", db_}, {"command", "{create: 'capped', capped: true, size: 4096}"}});
  Json collections = harness_.ok("list_collections", {{"connId", conn_id_}, {"db", db_}});
  // Fatal, because the next lines index the first element.
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0]["options"]["capped"], true) << collections.dump();
  EXPECT_TRUE(collections[0]["options"].contains("size"));

  // More collections than the first batch of the listing's cursor holds.
  for (int i = 0; i < 110; ++i) {
    harness_.ok("run_command",
                {{"connId", conn_id_}, {"db", db_}, {"command", "{create: 'c" + std::to_string(i) + "'}"}});
  }
  // The 110 new collections plus the capped one; a listing that stopped at the first batch would
  // return fewer.
  EXPECT_EQ(harness_.ok("list_collections", {{"connId", conn_id_}, {"db", db_}}).size(), 111u);
}

TEST_F(Listing, EmptyAndClosed) {
  // A database that does not exist lists as empty, while an unknown connection id is an error.
  EXPECT_EQ(harness_.ok("list_collections", {{"connId", conn_id_}, {"db", db_ + "_none"}}), Json::array());
  EXPECT_EQ(harness_.error_code("list_collections", {{"connId", "closed"}, {"db", db_}}), "conn.notConnected");
  EXPECT_EQ(harness_.error_code("list_databases", {{"connId", "closed"}}), "conn.notConnected");
}

}  // namespace
}  // namespace mg::data::testing
