// Every database tool against the test server, called through the tool-call
// road with the catalogue that start-up registers. Where the test server
// cannot answer ($sample, currentOp), the tool must fail with the server's
// refusal as its text, never with a crash or an empty success.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/tool_catalogue.hpp"
#include "monitor/perf_monitor.hpp"
#include "tools/executor.hpp"
#include "tools/tools_fixture.hpp"

namespace mg::tools::testing {
namespace {

// The keys keep the order in which the object holds them, so comparing with an expected list fails
// on a missing or an extra key and on a moved one too.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Each document must carry a numeric "_id", as those made by seed() do. The ids stay in result
// order, which lets one comparison check both which documents came back and how they were sorted.
std::vector<int> ids_of(const Json& docs) {
  std::vector<int> out;
  for (const auto& d : docs) out.push_back(d["_id"].get<int>());
  return out;
}

// The size is asserted first, so front() and back() are never reached on an empty catalogue. The
// order counts as well: a tool added before the first or after the last fails here even once the
// number is raised.
TEST_F(ToolsOnServer, StartUpRegistersTheTwentyTools) {
  auto definitions = ai::tool_catalogue(harness_.app())->definitions();
  ASSERT_EQ(definitions.size(), 20U);
  EXPECT_EQ(definitions.front().name, "get_user_view");
  EXPECT_EQ(definitions.back().name, "create_collection");
}

TEST_F(ToolsOnServer, MetadataTools) {
  // The seeding is what makes the fresh database exist at the server; without a collection in it,
  // the listing below would not name it.
  seed("items", 3);
  // From the tool itself: the road cuts a long output for the model, and
  // the shared test server may hold hundreds of databases.
  auto listed = execute_tool(*client_, harness_.app(), "list_databases", Json::object(), ToolTarget{kConn, db_, {}});
  ASSERT_TRUE(listed.has_value()) << listed.error().to_text();
  Json databases = Json::parse(*listed);
  // The key check runs on every row, whoever owns that database, while the flag only needs this
  // test's own to turn up once.
  bool found = false;
  for (const auto& row : databases) {
    EXPECT_EQ(keys_of(row), (std::vector<std::string>{"name", "sizeOnDisk", "empty"}));
    found = found || row["name"] == db_;
  }
  EXPECT_TRUE(found) << databases.dump();

  // The exact text can be pinned, indentation included, because the fresh database holds nothing
  // but the seeded collection. The empty last argument makes ok() leave "collection" out of the
  // call.
  EXPECT_EQ(ok("list_collections", Json::object(), ""),
            "[\n  {\n    \"name\": \"items\",\n    \"type\": \"collection\"\n  }\n]");
  // This goes through call() because ok() would overwrite "database" with the fixture's own. A
  // database that does not exist lists as an empty array.
  auto none = call("list_collections", {{"connection_id", kConn}, {"database", db_ + "_none"}});
  EXPECT_EQ(none.text, "[]");

  Json stats = ok_json("collection_stats", Json::object());
  EXPECT_EQ(keys_of(stats), (std::vector<std::string>{"ns", "count", "size", "avgObjSize", "storageSize", "nindexes",
                                                      "totalIndexSize", "indexSizes", "capped"}));
  EXPECT_EQ(stats["ns"], db_ + ".items");
  // JSON numbers compare by value, so this holds whether the tool writes 3 or 3.0.
  EXPECT_EQ(stats["count"], 3.0);
  EXPECT_EQ(stats["capped"], false);

  Json indexes = ok_json("list_indexes", Json::object());
  EXPECT_EQ(keys_of(indexes), (std::vector<std::string>{"indexes", "usage"}));
  // Asserted, not merely expected, because the next line reads the first element. The usage rows
  // below are checked for shape only: with none of them the loop passes.
  ASSERT_FALSE(indexes["indexes"].empty());
  EXPECT_EQ(indexes["indexes"][0]["name"], "_id_");
  for (const auto& row : indexes["usage"]) EXPECT_EQ(keys_of(row), (std::vector<std::string>{"name", "ops"}));
  // A collection the server does not know: its refusal, no statistics run.
  EXPECT_NE(failure("list_indexes", Json::object(), "missing").find("mongo"), std::string::npos);
}

TEST_F(ToolsOnServer, SampleSchemaWhereTheServerHasNoSample) {
  seed("items", 3);
  std::string text = failure("sample_schema", {{"sample_size", 5}});
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The tests here use it where the rest of the message is the server's or the parser's own
  // wording.
  EXPECT_EQ(text.rfind("mongo", 0), 0U) << text;
  // The filter is read before anything is sent.
  EXPECT_EQ(failure("sample_schema", {{"filter", 3}}), "'filter' must be an object");
}

TEST_F(ToolsOnServer, FindLimitsSkipsAndFilters) {
  // Thirty documents are more than the default limit of 20, so a limit that fell back to the
  // default can be told from one that let everything through.
  seed("items", 30);
  struct Case {
    Json args;
    std::size_t count;
  };
  // No limit gives 20, and so does the text "10", since a limit that is not a number counts as
  // absent. 0 and -5 are raised to 1, and 500 returns all 30 documents.
  const std::vector<Case> cases{{Json::object(), 20},   {{{"limit", 0}}, 1},     {{{"limit", -5}}, 1},
                                {{{"limit", 500}}, 30}, {{{"limit", "10"}}, 20}, {{{"limit", 7}}, 7}};
  for (const auto& c : cases) EXPECT_EQ(ok_json("find", c.args).size(), c.count) << c.args.dump();

  EXPECT_EQ(ids_of(ok_json("find", {{"sort", "{_id: 1}"}, {"skip", 5}, {"limit", 2}})), (std::vector<int>{5, 6}));
  // A negative, a fractional and a text skip each count as no skip, so the first document in _id
  // order, 0, comes back.
  for (const Json& skip : {Json(-1), Json(2.5), Json("5")}) {
    EXPECT_EQ(ids_of(ok_json("find", {{"sort", "{_id: 1}"}, {"skip", skip}, {"limit", 1}})), (std::vector<int>{0}))
        << skip.dump();
  }
  // The same filter as shell text and as a JSON object must give the same documents. Status 'A'
  // means even n, so n below 6 leaves 0, 2 and 4, which the descending sort turns into 4, 2, 0.
  Json shell = ok_json("find", {{"filter", "{status: 'A', n: {$lt: 6}}"}, {"sort", "{n: -1}"}});
  Json ejson = ok_json("find", {{"filter", Json{{"status", "A"}, {"n", {{"$lt", 6}}}}}, {"sort", "{n: -1}"}});
  EXPECT_EQ(ids_of(shell), (std::vector<int>{4, 2, 0}));
  EXPECT_EQ(shell, ejson);
  EXPECT_EQ(ok_json("find", {{"filter", "{status: /^B/}"}, {"projection", "{_id: 1}"}, {"limit", 1}})[0].dump(),
            R"({"_id":1})");
  EXPECT_EQ(ok("find", {{"filter", "{n: 1000}"}}), "[]");
  EXPECT_EQ(failure("find", {{"filter", 3}}), "'filter' must be an object");
  // The filter is valid here, so the refusal can only come from the projection, which is an array
  // where an object is needed.
  EXPECT_EQ(failure("find", {{"filter", "{}"}, {"projection", "[1]"}}).rfind("parse.expectedObject", 0), 0U);
}

TEST_F(ToolsOnServer, CountAnswersCompactly) {
  seed("items", 5);
  // Of n = 0 to 4 the even ones, 0, 2 and 4, have status 'A', hence 3. Comparing the raw text also
  // pins the form without spaces.
  EXPECT_EQ(ok("count", {{"filter", "{status: 'A'}"}}), R"({"ns":")" + db_ + R"(.items","count":3})");
  // Nothing was ever inserted into this collection: counting it is a success with 0, not a
  // failure.
  EXPECT_EQ(ok("count", Json::object(), "empty"), R"({"ns":")" + db_ + R"(.empty","count":0})");
}

TEST_F(ToolsOnServer, AggregateAddsItsLimitAndRefusesWritingStages) {
  // Sixty documents exceed the default limit of 50, so the empty pipeline below shows the limit at
  // work.
  seed("items", 60);
  EXPECT_EQ(ok_json("aggregate", Json::object()).size(), 50U);
  // A single stage without the array around it is accepted. Half of the 60 documents match, and 30
  // is under the default limit, so the number comes from the $match.
  EXPECT_EQ(ok_json("aggregate", {{"pipeline", "{$match: {status: 'A'}}"}}).size(), 30U);
  // The pipeline's own $limit of 500 does not lift the tool's: the smaller "limit" argument still
  // decides.
  EXPECT_EQ(ok_json("aggregate", {{"pipeline", "[{$limit: 500}]"}, {"limit", 10}}).size(), 10U);
  // The limit applies after the caller's stages. Were it applied before the $sort, the two
  // documents would not be sure to be 59 and 58, the highest n.
  EXPECT_EQ(ok_json("aggregate", {{"pipeline", Json::parse(R"([{"$sort": {"n": -1}}])")}, {"limit", 2}}),
            Json::parse(R"([{"_id": 59, "n": 59, "status": "B"}, {"_id": 58, "n": 58, "status": "A"}])"));
  EXPECT_EQ(failure("aggregate", {{"pipeline", "[{$match: {}}, {$out: 'copy'}]"}}),
            "$out and $merge are not allowed for the copilot/MCP (they write or replace collections).");
  EXPECT_EQ(ok("list_collections", Json::object(), ""), ok("list_collections", Json::object(), ""));
  // The refused pipeline must not have run even in part: its $out target was not created.
  EXPECT_EQ(ok("list_collections", Json::object(), "").find("copy"), std::string::npos);
}

TEST_F(ToolsOnServer, ExplainFindAndPipelineForms) {
  seed("items", 3);
  Json find = ok_json("explain", {{"filter", "{status: 'A'}"}, {"sort", "{n: 1}"}});
  EXPECT_TRUE(find.is_object());
  // A pipeline takes precedence over the filter. This filter cannot be parsed, so success shows
  // that it was not read.
  Json pipeline = ok_json("explain", {{"pipeline", "[{$match: {n: 1}}]"}, {"filter", "{not parsed"}});
  EXPECT_TRUE(pipeline.is_object());
  // White space only: the find form with its filter.
  EXPECT_EQ(failure("explain", {{"pipeline", "  "}, {"filter", "{bad"}}).rfind("parse.", 0), 0U);
  EXPECT_EQ(failure("explain", {{"pipeline", "[{$merge: 'x'}]"}}),
            "$out and $merge are not allowed for the copilot/MCP (they write or replace collections).");
}

TEST_F(ToolsOnServer, ServerTools) {
  Json status = ok_json("server_status", Json::object(), "");
  EXPECT_EQ(keys_of(status), (std::vector<std::string>{"host", "version", "uptimeSecs", "connections", "opcounters",
                                                       "memMB", "wiredTigerCache", "queues", "opLatenciesUs", "repl"}));
  EXPECT_TRUE(status["version"].is_string());
  EXPECT_EQ(keys_of(status["wiredTigerCache"]), (std::vector<std::string>{"bytesInCache", "maxBytes", "dirtyBytes"}));

  // The tool's own currentOp is never listed.
  Json ops = ok_json("current_ops", Json::object(), "");
  ASSERT_TRUE(ops.is_array());
  for (const auto& op : ops) EXPECT_FALSE(op["raw"].contains("command") && op["raw"]["command"].contains("currentOp"));

  Json ping = ok_json("run_read_command", {{"command", "{ping: 1}"}}, "");
  EXPECT_EQ(ping["ok"], 1.0);
  // The command may be a JSON object as well as shell text. It runs on the database that ok()
  // passes, which the answer's "db" confirms.
  Json stats = ok_json("run_read_command", {{"command", Json{{"dbStats", 1}}}}, "");
  EXPECT_EQ(stats["db"], db_);
  // Without a database anywhere the command goes to "admin".
  set_view(nullptr);
  // call() adds no database, unlike ok(), and the view was just cleared, so neither source can
  // supply one.
  auto admin = call("run_read_command", {{"connection_id", kConn}, {"command", "{dbStats: 1}"}});
  ASSERT_FALSE(admin.failed) << admin.text;
  EXPECT_EQ(Json::parse(admin.text)["db"], "admin");
  EXPECT_EQ(failure("run_read_command", {{"command", "{dropDatabase: 1}"}}, "").rfind("Command 'dropDatabase' is", 0),
            0U);
}

TEST_F(ToolsOnServer, SlowOperationsFromTheLogWithoutMonitor) {
  Json ops = ok_json("slow_operations", Json::object(), "");
  EXPECT_TRUE(ops.is_array());
  // What the log holds depends on the shared server, so only the form and the upper bound of 30
  // rows without a "limit" can be checked.
  EXPECT_LE(ops.size(), 30U);
}

TEST_F(ToolsOnServer, SlowOperationsFromTheMonitorNewestFirst) {
  auto monitor = std::make_shared<monitor::PerfMonitor>();
  std::vector<monitor::SlowOp> logged;
  // The times run from second 0 to second 4, oldest first, so the newest-first answers below
  // cannot come from merely keeping the order of insertion.
  for (int i = 0; i < 5; ++i) {
    monitor::SlowOp op;
    op.t = "2024-01-01T00:00:0" + std::to_string(i) + "Z";
    op.ns = db_ + ".items";
    logged.push_back(op);
  }
  monitor->append_slow_ops(logged);
  // The monitor is stored under the connection's id, the same one the calls pass as
  // "connection_id"; this is what leads the tool to these entries instead of the server's log.
  harness_.state->monitors.with([&](auto& map) { map[kConn] = monitor; });
  Json ops = ok_json("slow_operations", {{"limit", 2}}, "");
  ASSERT_EQ(ops.size(), 2U);
  EXPECT_EQ(ops[0]["t"], "2024-01-01T00:00:04Z");
  EXPECT_EQ(ops[1]["t"], "2024-01-01T00:00:03Z");
  EXPECT_EQ(keys_of(ops[0]).front(), "t");
  EXPECT_EQ(ok_json("slow_operations", Json::object(), "").size(), 5U);
  harness_.state->monitors.with([&](auto& map) { map.erase(kConn); });
}

TEST_F(ToolsOnServer, AnalyzeQueryPlansWithoutRunning) {
  seed("items", 3);
  Json analysis = ok_json("analyze_query",
                          {{"command", "{find: 'items', filter: {status: 'A'}}"},
                           {"docs_examined", 120},
                           {"keys_examined", "7"},
                           {"plan_summary", "COLLSCAN"}},
                          "");
  EXPECT_EQ(keys_of(analysis),
            (std::vector<std::string>{"op", "db", "coll", "verdict", "indexUsed", "indexUsedKeys", "planStages",
                                      "docsExamined", "keysExamined", "returned", "findings", "suggestion", "filter",
                                      "sort", "explain", "explainError"}));
  EXPECT_EQ(analysis["op"], "find");
  EXPECT_EQ(analysis["db"], db_);
  EXPECT_EQ(analysis["coll"], "items");
  // The dumped text is compared because by value 120 and 120.0 would be equal; it pins that the
  // figure is held as a floating-point number.
  EXPECT_EQ(analysis["docsExamined"].dump(), "120.0");
  // The call passed the text "7", which is not converted: a figure that is not a number is
  // reported as null.
  EXPECT_TRUE(analysis["keysExamined"].is_null());
  EXPECT_NE(analysis["verdict"], "na");

  // With no command there is nothing to plan, yet the call succeeds: the verdict is "na" and a
  // finding gives the reason, with an empty "op".
  Json empty = ok_json("analyze_query", Json::object(), "");
  EXPECT_EQ(empty["verdict"], "na");
  EXPECT_EQ(empty["findings"].dump(), R"([{"code":"an.notAnalyzable","severity":"info","params":{"op":""}}])");

  set_view(nullptr);
  auto no_db = call("analyze_query", {{"connection_id", kConn}, {"command", "{find: 'items'}"}});
  EXPECT_EQ(no_db.text, "Pass 'database' (the user has no database open).");
  // This call has no database either, but the answer is the parser's, so the command is read
  // before the database is asked for.
  auto bad = call("analyze_query", {{"connection_id", kConn}, {"command", "[1]"}});
  EXPECT_EQ(bad.text.rfind("parse.expectedObject", 0), 0U) << bad.text;
}

TEST_F(ToolsOnServer, InsertAndUpdate) {
  // One document as shell text and, next, an array of them as JSON are both accepted. Together
  // they leave a = 1 to 4 in "w", which the counts below rely on.
  EXPECT_EQ(ok("insert_documents", {{"documents", "{ a: 1 }"}}, "w"), "1 document(s) inserted into " + db_ + ".w.");
  EXPECT_EQ(ok("insert_documents", {{"documents", Json::parse(R"([{"a": 2}, {"a": 3}, {"a": 4}])")}}, "w"),
            "3 document(s) inserted into " + db_ + ".w.");
  // A missing "documents" is reported as a parse error at the end of the value, as if empty text
  // had been given.
  EXPECT_EQ(failure("insert_documents", Json::object(), "w").rfind("parse.valueEnd", 0), 0U);
  EXPECT_EQ(failure("insert_documents", {{"documents", "[1]"}}, "w").rfind("parse.itemsNotObjects", 0), 0U);
  // An empty list is the driver's to refuse; it is never a success.
  EXPECT_EQ(failure("insert_documents", {{"documents", "[]"}}, "w"),
            "mongo.invalidArgument: Cannot do an empty bulk write");

  // The text "true" is not a boolean, so the update stays a single one: three documents match the
  // filter, but only one is touched.
  EXPECT_EQ(
      ok("update_documents", {{"filter", "{a: {$gte: 2}}"}, {"update", "{$set: {b: 1}}"}, {"multi", "true"}}, "w"),
      "1 matched, 1 modified in " + db_ + ".w.");
  // This depends on the call before it: a = 2, 3 and 4 all match, but one of them already has b =
  // 1, so only two change.
  EXPECT_EQ(ok("update_documents", {{"filter", "{a: {$gte: 2}}"}, {"update", "{$set: {b: 1}}"}, {"multi", true}}, "w"),
            "3 matched, 2 modified in " + db_ + ".w.");
  EXPECT_EQ(ok("update_documents", {{"filter", "{a: 99}"}, {"update", "{$set: {b: 1}}"}}, "w"),
            "0 matched, 0 modified in " + db_ + ".w.");
  // A pipeline goes out as the statement's array; the test server knows no
  // update pipelines and refuses the array, which is the tool's failure.
  EXPECT_EQ(failure("update_documents", {{"filter", "{a: 1}"}, {"update", "[{$set: {c: '$a'}}]"}}, "w")
                .rfind("mongo.command (codeName=TypeMismatch)", 0),
            0U);
  EXPECT_EQ(failure("update_documents", {{"update", 5}}, "w"), "'update' must be an operator document or a pipeline");
  EXPECT_EQ(failure("update_documents", Json::object(), "w").rfind("parse.valueEnd", 0), 0U);
  EXPECT_EQ(failure("update_documents", {{"update", "[1]"}}, "w").rfind("parse.stageNotObject", 0), 0U);
  // A plain document would replace the matched one: refused, nothing lost.
  EXPECT_EQ(
      failure("update_documents", {{"filter", "{a: 1}"}, {"update", "{z: 1}"}}, "w").rfind("mongo.invalidArgument", 0),
      0U);
  // The document with a = 1 was the target of both the pipeline and the plain document, and must
  // still be as inserted. Its generated _id is left out so that the text can be compared exactly.
  Json one = ok_json("find", {{"filter", "{a: 1}"}, {"projection", "{_id: 0}"}}, "w");
  EXPECT_EQ(one.dump(), R"([{"a":1}])");
}

TEST_F(ToolsOnServer, CreateIndexAndCollection) {
  seed("items", 1);
  // Without a name in the options, the index name is built from each field and its direction: a,
  // 1, b, -1 joined by underscores.
  EXPECT_EQ(ok("create_index", {{"keys", "{a: 1, b: -1}"}}), "Index 'a_1_b_-1' created on " + db_ + ".items.");
  EXPECT_EQ(ok("create_index", {{"keys", "{c: 1}"}, {"options", "{unique: true, name: 'u'}"}}),
            "Index 'u' created on " + db_ + ".items.");
  // The same keys again, under the name the server gives them, or the same
  // name and keys: the server builds nothing and says ok; the tool says so.
  for (const Json& again :
       {Json{{"keys", "{a: 1, b: -1}"}}, Json{{"keys", "{c: 1}"}, {"options", "{unique: true, name: 'u'}"}}}) {
    const std::string name = again.contains("options") ? "u" : "a_1_b_-1";
    EXPECT_EQ(ok("create_index", again),
              "Index '" + name + "' already exists on " + db_ + ".items: nothing was created.");
  }
  Json indexes = ok_json("list_indexes", Json::object());
  std::vector<std::string> names;
  for (const auto& spec : indexes["indexes"]) names.push_back(spec["name"].get<std::string>());
  // Besides the _id index there are just the two created above, so the repeated calls added
  // nothing. The next line relies on this order to find "u" at position 2.
  EXPECT_EQ(names, (std::vector<std::string>{"_id_", "a_1_b_-1", "u"}));
  EXPECT_EQ(indexes["indexes"][2]["unique"], true);
  set_view(nullptr);
  // Keys and database are both missing here, and the keys are asked for first. With keys given,
  // the next call gets as far as the database.
  EXPECT_EQ(call("create_index", {{"connection_id", kConn}}).text, "Pass 'keys'");
  EXPECT_EQ(call("create_index", {{"connection_id", kConn}, {"keys", "{a: 1}"}}).text,
            "Pass 'database' (the user has no database open).");

  EXPECT_EQ(ok("create_collection", Json::object(), "made"), "Collection " + db_ + ".made created.");
  // Options may not name another collection than the call shows.
  EXPECT_EQ(failure("create_collection", {{"options", "{create: 'other'}"}}, "asked"),
            "'options' may not set 'create'; pass it as 'collection'.");
  Json collections = ok_json("list_collections", Json::object(), "");
  std::vector<std::string> made;
  for (const auto& row : collections) made.push_back(row["name"].get<std::string>());
  // Neither "asked" nor "other" is listed: the refused options created no collection under either
  // name.
  EXPECT_EQ(made, (std::vector<std::string>{"items", "made"}));
  // Creating a collection that exists is a failure with the server's refusal, unlike a repeated
  // create_index, which succeeds and says that nothing was created.
  EXPECT_EQ(failure("create_collection", Json::object(), "made").rfind("mongo", 0), 0U);
  EXPECT_EQ(call("create_collection", {{"connection_id", kConn}}).text,
            "Pass 'collection' (the user has no collection open).");
}

}  // namespace
}  // namespace mg::tools::testing
