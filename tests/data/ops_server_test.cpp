// The data commands against the test server: administration, statistics,
// distinct values and bulk writes, indexes, explain, aggregation, stage
// previews and schema analysis, called through the application harness
// (tests/data/command_harness.hpp) as the interface calls them. Where the
// test server does not implement a command ($sample, collMod, $out), the
// command must still report its refusal as a clean "mongo" error.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bson/extended_json.hpp"
#include "command_harness.hpp"
#include "data/distinct_bulk_commands.hpp"
#include "ipc/json_text.hpp"
#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "state/app_state.hpp"

namespace mg::data {
namespace {

using Json = mg::Json;

constexpr const char* kClosed = "7d0c3f2e-5b1a-4c8e-9f00-00000000dead";

class DataOpsOnServer : public testing::ServerCommandTest {
 protected:
  void SetUp() override {
    ServerCommandTest::SetUp();
    if (HasFatalFailure()) return;
    client_ = harness_.state->connections.with_read([&](const auto& map) { return map.at(conn_id_).client; });
    ASSERT_NE(client_, nullptr);
  }

  // Calls a command as the interface does; connId and db are filled in
  // unless the arguments give them.
  ipc::Reply call(const std::string& name, Json args) {
    if (!args.contains("connId")) args["connId"] = conn_id_;
    if (!args.contains("db")) args["db"] = db_;
    return harness_.call(name, args);
  }

  Json ok(const std::string& name, Json args) {
    ipc::Reply reply = call(name, std::move(args));
    EXPECT_TRUE(reply.has_value()) << name << ": " << reply.error().value().dump();
    return reply ? ipc::materialize(*reply) : Json();
  }

  // The error code of a failed call ("<ok>" when it succeeded).
  std::string code(const std::string& name, Json args) {
    ipc::Reply reply = call(name, std::move(args));
    if (reply) return "<ok>";
    const Json& v = reply.error().value();
    return v.is_string() ? v.get<std::string>() : v["code"].get<std::string>();
  }

  void insert(const std::string& coll, std::string_view docs) {
    auto parsed = query::parse_shell_documents(docs);
    ASSERT_OK(parsed);
    std::vector<bson::Document> owned;
    std::vector<const bson_t*> raw;
    for (const query::Document& d : *parsed) {
      auto b = query::to_bson(d);
      ASSERT_OK(b);
      raw.push_back(&b->get());
      owned.push_back(std::move(*b));
    }
    auto lease = client_->lease();
    ASSERT_OK(lease);
    ASSERT_OK(mongo::insert_many(*lease, db_, coll, raw));
  }

  // The documents of a collection, sorted by _id, in relaxed form.
  Json contents(const std::string& coll) {
    auto lease = client_->lease();
    EXPECT_TRUE(lease.has_value());
    bson::Document sort;
    BCON_APPEND(sort.mutable_get(), "sort", "{", "_id", BCON_INT32(1), "}");
    bson::Document filter;
    Json out = Json::array();
    if (!lease) return out;
    auto cursor = mongo::Cursor::find(std::move(*lease), db_, coll, filter.get(), &sort.get());
    EXPECT_TRUE(cursor.has_value());
    if (!cursor) return out;
    auto docs = cursor->collect();
    EXPECT_TRUE(docs.has_value());
    if (!docs) return out;
    for (const auto& d : *docs) out.push_back(bson::to_json(d.get(), bson::JsonMode::relaxed));
    return out;
  }

  std::vector<std::string> collection_names() {
    auto lease = client_->lease();
    EXPECT_TRUE(lease.has_value());
    bson::Document cmd;
    BSON_APPEND_INT32(cmd.mutable_get(), "listCollections", 1);
    std::vector<std::string> names;
    if (!lease) return names;
    auto reply = mongo::run_command(*lease, db_, cmd.get());
    EXPECT_TRUE(reply.has_value());
    if (!reply) return names;
    const Json listing = bson::to_json(reply->get(), bson::JsonMode::relaxed);
    for (const Json& c : listing["cursor"]["firstBatch"]) {
      names.push_back(c["name"]);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<mongo::Client> client_;
};

TEST_F(DataOpsOnServer, RowsAdmitTheirArgumentsAndRefuseOthers) {
  // Every data row runs as a task, off the page's thread.
  for (const char* name : {"create_collection", "rename_collection", "drop_collection", "drop_database",
                           "database_stats", "collection_stats", "distinct_values", "update_many", "delete_many",
                           "list_indexes", "create_index", "drop_index", "set_index_hidden", "explain_find",
                           "explain_aggregate", "run_aggregation", "preview_stages", "analyze_schema"}) {
    ASSERT_NE(harness_.table().find(name), nullptr) << name;
    EXPECT_EQ(harness_.table().find(name)->mode, ipc::Mode::task) << name;
  }
  // On a connection that is not open, arguments are checked first, then
  // the text of filters and pipelines that is read before the connection
  // is needed, then the connection. `code`: the error code, a code family
  // when it ends in ".", or the beginning of a refusal of the arguments.
  struct Row {
    const char* command;
    const char* args;
    const char* code;
  } rows[] = {
      {"create_collection", R"({"coll": "c"})", "conn.notConnected"},
      {"create_collection", R"({"coll": "c", "options": "[1]"})", "parse.expectedObject"},
      {"rename_collection", R"({"from": "a", "to": "b"})", "conn.notConnected"},
      {"drop_collection", R"({"coll": "c"})", "conn.notConnected"},
      {"drop_database", R"({})", "conn.notConnected"},
      {"database_stats", R"({})", "conn.notConnected"},
      {"collection_stats", R"({"coll": "c"})", "conn.notConnected"},
      {"distinct_values", R"({"coll": "c", "field": "a", "filter": "[1]"})", "parse.expectedObject"},
      {"distinct_values", R"({"coll": "c", "field": "a"})", "conn.notConnected"},
      {"update_many", R"({"coll": "c", "filter": "{", "update": "5"})", "parse."},
      {"update_many", R"({"coll": "c", "filter": "{}", "update": "5"})", "conn.notConnected"},
      {"delete_many", R"({"coll": "c", "filter": "{a: }"})", "parse."},
      {"delete_many", R"({"coll": "c", "filter": ""})", "conn.notConnected"},
      {"list_indexes", R"({"coll": "c"})", "conn.notConnected"},
      {"create_index", R"({"coll": "c", "keys": "[1]", "options": "[2]"})", "parse.expectedObject"},
      {"create_index", R"({"coll": "c", "keys": "{a: 1}"})", "conn.notConnected"},
      {"drop_index", R"({"coll": "c", "name": "a_1"})", "conn.notConnected"},
      {"set_index_hidden", R"({"coll": "c", "name": "a_1", "hidden": true})", "conn.notConnected"},
      {"explain_find", R"({"coll": "c", "query": {"filter": "{a:"}})", "parse.valueEnd"},
      {"explain_find", R"({"coll": "c", "query": {}})", "conn.notConnected"},
      {"explain_aggregate", R"({"coll": "c", "pipeline": "[1]"})", "parse.stageNotObject"},
      {"run_aggregation", R"({"coll": "c", "pipeline": "[1]"})", "conn.notConnected"},
      {"preview_stages", R"({"coll": "c", "stages": ["{bad"]})", "conn.notConnected"},
      {"analyze_schema", R"({"coll": "c", "filter": "[1]"})", "conn.notConnected"},
      // Arguments of the wrong shape never reach the body.
      {"run_aggregation", R"({"coll": "c", "pipeline": "[]", "options": {"maxTimeMs": -1}})", "invalid args `"},
      {"run_aggregation", R"({"coll": "c", "pipeline": "[]", "options": {"previewLimit": 1.5}})", "invalid args `"},
      {"run_aggregation", R"({"coll": "c", "pipeline": "[]", "options": []})", "invalid args `"},
      {"run_aggregation", R"({"coll": "c", "pipeline": "[]", "options": [null]})", "invalid args `"},
      {"run_aggregation", R"({"coll": "c", "pipeline": "[]", "options": [null, false]})", "invalid args `"},
      {"run_aggregation", R"({"coll": "c", "pipeline": "[]", "options": [null, false, null]})", "conn.notConnected"},
      {"preview_stages", R"({"coll": "c", "stages": ["{}", 5]})", "invalid args `"},
      {"preview_stages", R"({"coll": "c", "stages": [], "sampleSize": 2.5})", "invalid args `"},
      {"set_index_hidden", R"({"coll": "c", "name": "a_1", "hidden": "yes"})", "invalid args `"},
      {"explain_find", R"({"coll": "c", "query": null})", "invalid args `"},
      {"analyze_schema", R"({"coll": "c", "sampleSize": 9223372036854775808})", "invalid args `"},
  };
  for (const auto& row : rows) {
    Json args = Json::parse(row.args);
    args["connId"] = kClosed;
    const std::string expected = row.code;
    std::string got = code(row.command, args);
    if (expected.ends_with('.') || expected.ends_with('`')) got = got.substr(0, std::min(got.size(), expected.size()));
    EXPECT_EQ(got, expected) << row.command << " " << row.args;
  }
}

TEST_F(DataOpsOnServer, CollectionsAreCreatedRenamedAndDropped) {
  EXPECT_TRUE(ok("create_collection", {{"coll", "plain"}, {"options", nullptr}}).is_null());
  EXPECT_TRUE(ok("create_collection", {{"coll", "capped"}, {"options", "{ capped: true, size: 1024 }"}}).is_null());
  EXPECT_TRUE(ok("create_collection", {{"coll", "ignored"}, {"options", "{ create: 'renamed' }"}}).is_null());
  EXPECT_EQ(collection_names(), (std::vector<std::string>{"capped", "plain", "renamed"}));
  EXPECT_EQ(code("create_collection", {{"coll", "plain"}}), "mongo.command");
  ipc::Reply exists = call("create_collection", {{"coll", "plain"}});
  ASSERT_FALSE(exists.has_value());
  EXPECT_EQ(exists.error().value().value("/params/codeName"_json_pointer, std::string()), "NamespaceExists");

  insert("plain", "[{_id: 1}]");
  insert("capped", "[{_id: 2}]");
  EXPECT_TRUE(ok("rename_collection", {{"from", "plain"}, {"to", "moved"}}).is_null());
  EXPECT_EQ(contents("moved"), Json::parse(R"([{"_id": 1}])"));
  ipc::Reply taken = call("rename_collection", {{"from", "moved"}, {"to", "capped"}});
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().value().value("/params/codeName"_json_pointer, std::string()), "NamespaceExists");
  EXPECT_EQ(contents("capped"), Json::parse(R"([{"_id": 2}])")) << "an existing target is never replaced";

  EXPECT_TRUE(ok("drop_collection", {{"coll", "moved"}}).is_null());
  EXPECT_TRUE(ok("drop_collection", {{"coll", "never_existed"}}).is_null());
  EXPECT_EQ(collection_names(), (std::vector<std::string>{"capped", "renamed"}));
  EXPECT_TRUE(ok("drop_database", {}).is_null());
  EXPECT_TRUE(collection_names().empty());
  EXPECT_TRUE(ok("drop_database", {{"db", db_ + "_none"}}).is_null());
}

TEST_F(DataOpsOnServer, StatisticsOfADatabaseAndACollection) {
  insert("items", "[{a: 1}, {a: 2}, {a: 3}]");
  Json db_stats = ok("database_stats", {});
  std::vector<std::string> keys;
  for (auto& [k, v] : db_stats.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"collections", "views", "objects", "dataSize", "storageSize", "indexes",
                                            "indexSize", "fsUsedSize"}));
  EXPECT_EQ(db_stats["collections"], 1.0);
  EXPECT_EQ(db_stats["objects"], 3.0);

  Json coll_stats = ok("collection_stats", {{"coll", "items"}});
  EXPECT_EQ(coll_stats["count"].dump(), "3.0");
  EXPECT_EQ(coll_stats["nIndexes"], 1.0);
  EXPECT_EQ(coll_stats["capped"], false);
}

TEST_F(DataOpsOnServer, DistinctValues) {
  insert("items", "[{a: 1, k: 'x'}, {a: 2, k: 'x'}, {a: 2, k: 'y'}, {a: null, k: 'y'}]");
  for (Json filter : {Json(nullptr), Json(""), Json("  "), Json("{}")}) {
    Json values = ok("distinct_values", {{"coll", "items"}, {"field", "a"}, {"filter", filter}});
    std::sort(values.begin(), values.end(), [](const Json& x, const Json& y) { return x.dump() < y.dump(); });
    EXPECT_EQ(values, Json::parse("[1, 2, null]")) << filter;
  }
  EXPECT_EQ(ok("distinct_values", {{"coll", "items"}, {"field", "a"}, {"filter", "{k: 'x'}"}}).size(), 2u);
  EXPECT_EQ(ok("distinct_values", {{"coll", "items"}, {"field", "missing"}}), Json::array());

  std::string many = "[";
  for (int i = 0; i < 1500; ++i) many += (i ? "," : "") + std::string("{n: ") + std::to_string(i) + "}";
  insert("many", many + "]");
  EXPECT_EQ(ok("distinct_values", {{"coll", "many"}, {"field", "n"}}).size(), 1000u);
}

// The test server refuses the time limit on distinct; the command is sent
// again without it and bounded on this side: once the limit has passed
// without a reply, the call ends as a time-out and the connection is given
// up. A server that takes the limit stops at it by itself, with the same
// error. Either way the next distinct runs as before.
TEST_F(DataOpsOnServer, DistinctStaysBoundedWhenTheServerRefusesItsTimeLimit) {
  // Twenty thousand different texts: the test server takes seconds over
  // them, far past the limit given here.
  std::string texts = "[";
  for (int i = 0; i < 20000; ++i) texts += (i ? "," : "") + std::string("{s: 'value-") + std::to_string(i) + "'}";
  insert("texts", texts + "]");
  auto bounded =
      distinct_values(*harness_.state, conn_id_, db_, "texts", "s", std::nullopt, std::chrono::milliseconds(50));
  EXPECT_ERROR(bounded, "mongo.timeout");
  auto narrow = distinct_values(*harness_.state, conn_id_, db_, "texts", "s", "{s: 'value-7'}");
  ASSERT_OK(narrow);
  EXPECT_EQ(*narrow, Json::parse(R"(["value-7"])"));
}

TEST_F(DataOpsOnServer, UpdateManyReportsCountsAndFailures) {
  insert("items", "[{_id: 1, g: 1, flag: true}, {_id: 2, g: 1}, {_id: 3, g: 1}, {_id: 4, g: 2}]");
  EXPECT_EQ(ok("update_many", {{"coll", "items"}, {"filter", "{g: 1}"}, {"update", "{$set: {flag: true}}"}}),
            Json::parse(R"({"matched": 3, "modified": 2})"));
  EXPECT_EQ(ok("update_many", {{"coll", "items"}, {"filter", "{g: 9}"}, {"update", "{$set: {flag: true}}"}}),
            Json::parse(R"({"matched": 0, "modified": 0})"));

  const Json before = contents("items");
  for (const char* update : {"{a: 1}", "{}"}) {
    EXPECT_EQ(code("update_many", {{"coll", "items"}, {"filter", ""}, {"update", update}}), "mongo.invalidArgument")
        << update;
  }
  EXPECT_EQ(code("update_many", {{"coll", "items"}, {"filter", ""}, {"update", "5"}}), "docs.badUpdate");
  EXPECT_EQ(code("update_many", {{"coll", "items"}, {"filter", ""}, {"update", "[{$set: {a: 1}}, 5]"}}),
            "parse.stageNotObject");
  EXPECT_EQ(contents("items"), before) << "refused updates change nothing";

  // A write that the server refuses comes back as an error, never as a count
  // (the write errors of a MongoDB reply are read in the unit tests).
  insert("unique", "[{_id: 1, u: 1}, {_id: 2, u: 2}]");
  ok("create_index", {{"coll", "unique"}, {"keys", "{u: 1}"}, {"options", "{unique: true}"}});
  ipc::Reply dup = call("update_many", {{"coll", "unique"}, {"filter", "{_id: 2}"}, {"update", "{$set: {u: 1}}"}});
  ASSERT_FALSE(dup.has_value()) << dup->dump();
  EXPECT_TRUE(dup.error().value()["code"].get<std::string>().starts_with("mongo")) << dup.error().value();
  EXPECT_EQ(contents("unique"), Json::parse(R"([{"_id": 1, "u": 1}, {"_id": 2, "u": 2}])"));
}

TEST_F(DataOpsOnServer, FollowedUpdatesRunInBatchesThatReportAndStop) {
  // Mixed _id types, and a filter on the field the update moves: each
  // matching document is updated once, in _id order, however it moves.
  std::string docs = "[{_id: 'text', g: 0, v: 0}, {_id: {k: 1}, g: 0, v: 0}";
  for (int i = 0; i < 120; ++i) docs += ", {_id: " + std::to_string(i) + ", g: " + std::to_string(i % 2) + ", v: 0}";
  insert("items", docs + "]");
  std::vector<std::uint64_t> seen;
  const UpdateRun run{CancelToken(), [&](std::uint64_t matched) { seen.push_back(matched); }};
  auto done = update_many(*harness_.state, conn_id_, db_, "items", "{g: 0, v: {$lt: 5}}", "{$inc: {v: 1}}", &run);
  ASSERT_OK(done);
  EXPECT_EQ(done->matched, 62u);
  EXPECT_EQ(done->modified, 62u);
  ASSERT_GE(seen.size(), 2u) << "the first batches are small";
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 62u);
  for (const Json& doc : contents("items")) EXPECT_EQ(doc["v"], doc["g"] == 0 ? 1 : 0) << doc.dump();

  // A stop after the first batch: what that batch changed stays changed,
  // and nothing after it is touched.
  seen.clear();
  const CancelToken stop;
  const UpdateRun stopped{stop, [&](std::uint64_t matched) {
                            seen.push_back(matched);
                            stop.cancel();
                          }};
  auto cancelled = update_many(*harness_.state, conn_id_, db_, "items", "{g: 0}", "{$inc: {v: 1}}", &stopped);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code(), "job.cancelled");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(cancelled.error().params().at("matched"), std::to_string(seen[0]));
  EXPECT_EQ(cancelled.error().params().at("modified"), std::to_string(seen[0]));
  const Json after = contents("items");
  const auto twice = std::count_if(after.begin(), after.end(), [](const Json& doc) { return doc["v"] == 2; });
  EXPECT_EQ(static_cast<std::uint64_t>(twice), seen[0]);
  EXPECT_LT(seen[0], 62u);

  // Refusals come before any batch, as without a follower.
  EXPECT_TRUE(update_many(*harness_.state, conn_id_, db_, "items", "{", "{$inc: {v: 1}}", &run)
                  .error()
                  .code()
                  .starts_with("parse."));
  EXPECT_EQ(update_many(*harness_.state, conn_id_, db_, "items", "{}", "{v: 1}", &run).error().code(),
            "mongo.invalidArgument");
}

// Batches grow while quick and shrink when their documents make them slow;
// a batch slow for what every round trip costs (the quickest one took about
// as long) grows instead, so that a server that reads the whole collection
// for each batch gets few of them.
TEST(UpdateBatches, GrowWhileQuickAndShrinkOnlyWhenTheirDocumentsMakeThemSlow) {
  using namespace std::chrono_literals;
  const struct {
    std::uint64_t size;
    std::chrono::milliseconds took;
    std::chrono::milliseconds quickest;
    std::uint64_t next;
  } cases[] = {
      {16, 10ms, 10ms, 32},
      {16, 600ms, 5ms, 16},
      {16, 3000ms, 5ms, 8},
      {1, 3000ms, 5ms, 1},
      {16, 3000ms, 2900ms, 32},
      {64, 1500ms, 1000ms, 128},
      {8000, 10ms, 10ms, 16000},
      {kMostUpdateBatch, 10ms, 10ms, kMostUpdateBatch},
      {kMostUpdateBatch, 3000ms, 2900ms, kMostUpdateBatch},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_update_batch(c.size, c.took, c.quickest), c.next) << c.size << " " << c.took.count();
  }
}

TEST_F(DataOpsOnServer, UpdatePipelinesReachTheServer) {
  insert("items", "[{_id: 1, a: 1, b: 2}]");
  ipc::Reply reply =
      call("update_many", {{"coll", "items"}, {"filter", "{}"}, {"update", "[{$set: {total: {$add: ['$a', '$b']}}}]"}});
  if (reply) {
    EXPECT_EQ(*reply, Json::parse(R"({"matched": 1, "modified": 1})"));
    EXPECT_EQ(contents("items")[0]["total"], 3);
  } else {
    // A server without update pipelines refuses them; the refusal is a
    // converted driver error, never a success.
    EXPECT_TRUE(reply.error().value()["code"].get<std::string>().starts_with("mongo")) << reply.error().value();
    EXPECT_FALSE(contents("items")[0].contains("total"));
  }
}

TEST_F(DataOpsOnServer, DeleteManyReturnsTheDeletedCount) {
  insert("items", "[{g: 1}, {g: 1}, {g: 2}]");
  EXPECT_EQ(ok("delete_many", {{"coll", "items"}, {"filter", "{g: 9}"}}), 0);
  EXPECT_EQ(ok("delete_many", {{"coll", "items"}, {"filter", "{g: 1}"}}), 2);
  EXPECT_EQ(ok("delete_many", {{"coll", "items"}, {"filter", ""}}), 1);
  EXPECT_EQ(contents("items"), Json::array());
}

TEST_F(DataOpsOnServer, IndexesAreListedCreatedAndDropped) {
  insert("items", "[{a: 1, b: 2}]");
  // The result is the index's name, as a JSON string.
  EXPECT_EQ(ok("create_index", {{"coll", "items"}, {"keys", "{a: 1, b: -1}"}}), "a_1_b_-1");
  EXPECT_EQ(ok("create_index", {{"coll", "items"}, {"keys", "{b: 1}"}, {"options", "{unique: true, name: 'by_b'}"}}),
            "by_b");
  // The same index asked for again: the server builds nothing; the name
  // comes back all the same.
  EXPECT_EQ(ok("create_index", {{"coll", "items"}, {"keys", "{a: 1, b: -1}"}}), "a_1_b_-1");

  Json list = ok("list_indexes", {{"coll", "items"}});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "_id_");
  EXPECT_EQ(list[1]["name"], "a_1_b_-1");
  EXPECT_EQ(list[1]["keys"], Json::parse(R"({"a": 1, "b": -1})"));
  EXPECT_EQ(list[1]["kind"], "regular");
  EXPECT_EQ(list[2]["unique"], true);
  EXPECT_EQ(list[2]["raw"]["name"], "by_b");
  for (const Json& index : list) {
    // Usage counters are best effort: a server without them leaves null.
    if (index["ops"].is_null()) {
      EXPECT_TRUE(index["since"].is_null());
    }
    EXPECT_TRUE(index["size"].is_null() || index["size"].is_number_float());
  }

  EXPECT_EQ(code("drop_index", {{"coll", "items"}, {"name", "*"}}), "mongo.invalidArgument");
  EXPECT_EQ(ok("list_indexes", {{"coll", "items"}}).size(), 3u) << "\"*\" drops nothing";
  EXPECT_TRUE(ok("drop_index", {{"coll", "items"}, {"name", "by_b"}}).is_null());
  EXPECT_EQ(ok("list_indexes", {{"coll", "items"}}).size(), 2u);
  EXPECT_TRUE(code("drop_index", {{"coll", "items"}, {"name", "no_such"}}).starts_with("mongo"));

  ipc::Reply hidden = call("set_index_hidden", {{"coll", "items"}, {"name", "a_1_b_-1"}, {"hidden", false}});
  if (!hidden) {
    EXPECT_TRUE(hidden.error().value()["code"].get<std::string>().starts_with("mongo"));
  }
  EXPECT_EQ(code("list_indexes", {{"coll", "missing_coll_list"}}), "mongo.command");
}

TEST_F(DataOpsOnServer, ExplainReturnsTheServersReply) {
  insert("items", "[{a: 1}, {a: 2}]");
  Json find = ok("explain_find", {{"coll", "items"}, {"query", {{"filter", "{a: 1}"}, {"limit", 5}}}});
  ASSERT_TRUE(find.is_object());
  EXPECT_TRUE(find.contains("ok"));
  EXPECT_TRUE(find.contains("queryPlanner"));
  Json aggregate =
      ok("explain_aggregate", {{"coll", "items"}, {"pipeline", "[{$match: {a: 1}}]"}, {"verbosity", "queryPlanner"}});
  EXPECT_TRUE(aggregate.contains("ok"));
}

TEST_F(DataOpsOnServer, RunAggregationReturnsCanonicalDocuments) {
  insert("items",
         "[{_id: 1, i: 1, l: NumberLong(5), d: 1.5, w: 2.0}, {_id: 2}, {_id: 3}, {_id: 4}, {_id: 5}, {_id: 6}]");
  Json all = ok("run_aggregation", {{"coll", "items"}, {"pipeline", "[{$sort: {_id: 1}}]"}});
  ASSERT_EQ(all["docs"].size(), 6u);
  EXPECT_EQ(all["docs"][0], Json::parse(R"({"_id": {"$numberInt": "1"}, "i": {"$numberInt": "1"},
      "l": {"$numberLong": "5"}, "d": {"$numberDouble": "1.5"}, "w": {"$numberDouble": "2.0"}})"));
  EXPECT_TRUE(all["elapsedMs"].is_number_float());

  for (const char* pipeline : {"", "[]"}) {
    Json limited =
        ok("run_aggregation", {{"coll", "items"}, {"pipeline", pipeline}, {"options", {{"previewLimit", 5}}}});
    EXPECT_EQ(limited["docs"].size(), 5u) << pipeline;
  }
  // A trailing write stage is dropped from a preview run: nothing is written.
  Json preview = ok("run_aggregation", {{"coll", "items"},
                                        {"pipeline", "[{$match: {}}, {$out: 'copy'}]"},
                                        {"options", {{"allowDiskUse", true}, {"previewLimit", 2}}}});
  EXPECT_EQ(preview["docs"].size(), 2u);
  EXPECT_EQ(collection_names(), std::vector<std::string>{"items"});

  // Without a preview limit a trailing write stage runs as written.
  ipc::Reply write = call("run_aggregation", {{"coll", "items"}, {"pipeline", "[{$match: {}}, {$out: 'copy'}]"}});
  if (write) {
    EXPECT_EQ((*write)["docs"], Json::array());
    EXPECT_EQ(contents("copy").size(), 6u);
  } else {
    EXPECT_TRUE(write.error().value()["code"].get<std::string>().starts_with("mongo")) << write.error().value();
  }
  EXPECT_TRUE(code("run_aggregation", {{"coll", "items"}, {"pipeline", "[]"}, {"options", {{"previewLimit", 0}}}})
                  .starts_with("mongo"));
  EXPECT_EQ(code("run_aggregation", {{"coll", "items"}, {"pipeline", "{$nope: 1}"}}), "mongo.command");
  EXPECT_EQ(code("run_aggregation", {{"coll", "items"}, {"pipeline", "5"}}), "parse.expectedPipeline");
}

TEST_F(DataOpsOnServer, PreviewStagesReportEachStage) {
  insert("items", "[{_id: 1, a: 1}, {_id: 2, a: 2}, {_id: 3, a: 3}]");
  Json previews = ok("preview_stages", {{"coll", "items"},
                                        {"stages",
                                         {"{$match: {a: {$gte: 2}}}", nullptr, "{$project: {_id: 0, a: 1}}",
                                          "{$out: 'copy'}", "{bad", "{$limit: 1}", "  "}}});
  ASSERT_EQ(previews.size(), 7u);
  EXPECT_EQ(previews[0]["docs"].size(), 2u);
  EXPECT_TRUE(previews[0]["error"].is_null());
  EXPECT_TRUE(previews[0]["elapsedMs"].get<double>() > 0);
  EXPECT_EQ(previews[1], Json::parse(R"({"docs": [], "error": null, "skipped": true, "elapsedMs": 0.0})"));
  EXPECT_EQ(previews[2]["docs"][0], Json::parse(R"({"a": {"$numberInt": "2"}})"));
  EXPECT_EQ(previews[3]["error"]["code"], "agg.writeStageSkipped");
  EXPECT_EQ(previews[3]["skipped"], true);
  EXPECT_TRUE(previews[4]["error"]["code"].get<std::string>().starts_with("parse."));
  EXPECT_EQ(previews[5]["error"]["code"], "agg.previousStageError");
  EXPECT_EQ(previews[6]["error"]["code"], "agg.previousStageError");
  EXPECT_EQ(collection_names(), std::vector<std::string>{"items"}) << "no preview writes";

  Json small = ok("preview_stages", {{"coll", "items"}, {"stages", {"{$sort: {a: 1}}"}}, {"sampleSize", 1}});
  EXPECT_EQ(small[0]["docs"].size(), 1u);
  Json zero = ok("preview_stages", {{"coll", "items"}, {"stages", {"{$match: {}}", "  "}}, {"sampleSize", 0}});
  for (const Json& p : zero) {
    EXPECT_TRUE(p["error"]["code"].get<std::string>().starts_with("mongo")) << p;
    EXPECT_EQ(p["docs"], Json::array());
    EXPECT_EQ(p["elapsedMs"], 0.0);
  }
  EXPECT_EQ(ok("preview_stages", {{"coll", "items"}, {"stages", Json::array()}}), Json::array());
}

TEST_F(DataOpsOnServer, SchemaAnalysisSamplesOrReportsTheRefusal) {
  insert("items", "[{a: 1, b: {c: 'x'}}, {a: 'y'}, {a: 2}]");
  ipc::Reply reply = call("analyze_schema", {{"coll", "items"}, {"sampleSize", 1000}});
  if (reply) {
    EXPECT_EQ((*reply)["sampleCount"], 3);
    EXPECT_EQ((*reply)["fields"].size(), 3u);  // _id, a, b
  } else {
    // A server without $sample refuses the pipeline: a clean driver error.
    EXPECT_EQ(reply.error().value()["code"], "mongo.command") << reply.error().value();
    EXPECT_FALSE(reply.error().value().value("/params/codeName"_json_pointer, std::string()).empty());
  }
  EXPECT_EQ(code("analyze_schema", {{"coll", "items"}, {"filter", "[1]"}}), "parse.expectedObject");
  EXPECT_EQ(code("analyze_schema", {{"coll", "items"}, {"filter", "{a: "}}), "parse.valueEnd");
}

}  // namespace
}  // namespace mg::data
