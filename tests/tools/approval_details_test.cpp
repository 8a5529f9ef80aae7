// The database tools as the approval card and the MCP endpoint reach them:
// every argument that changes what runs, in full; name look-up without
// building the catalogue; and a stopped call that no longer waits for a
// server that does not answer.

#include <gtest/gtest.h>

#include <thread>

#include "ai/tool_calls.hpp"
#include "ai/tool_catalogue.hpp"
#include "bson/extended_json.hpp"
#include "ipc/app_handle.hpp"
#include "mongo/client.hpp"
#include "testing.hpp"
#include "tools/arguments.hpp"
#include "tools/catalogue.hpp"
#include "tools/database_tools.hpp"
#include "tools/silent_server.hpp"
#include "tools/tool_error.hpp"

namespace mg::tools {
namespace {

using Json = mg::Json;

// The rows by name.
std::map<std::string, Json> rows_of(const Json& rows) {
  std::map<std::string, Json> out;
  for (const auto& row : rows) out[row["name"].get<std::string>()] = row;
  return out;
}

TEST(ApprovalDetails, EveryArgumentThatChangesWhatRuns) {
  auto tools = make_database_tools(std::make_shared<ToolWork>());
  const std::string long_filter = "{note: '" + std::string(2000, 'p') + "', status: 'A'}";
  struct Case {
    const char* tool;
    Json arguments;
    std::map<std::string, std::string> values;
  };
  const std::vector<Case> cases{
      // multi shows what runs: updateOne unless the literal true.
      {"update_documents",
       Json{{"filter", long_filter}, {"update", "{$set: {b: 1}}"}},
       {{"filter", long_filter}, {"update", "{$set: {b: 1}}"}, {"multi", "false"}}},
      {"update_documents",
       Json{{"filter", "{}"}, {"update", "{$set: {b: 1}}"}, {"multi", true}},
       {{"filter", "{}"}, {"update", "{$set: {b: 1}}"}, {"multi", "true"}}},
      {"update_documents",
       Json{{"filter", "{}"}, {"update", "{$set: {b: 1}}"}, {"multi", "true"}},
       {{"filter", "{}"}, {"update", "{$set: {b: 1}}"}, {"multi", "false"}}},
      // Options in full, whatever they hold; the target's three are shown
      // apart from the arguments.
      {"create_index",
       Json{{"keys", "{a: 1}"}, {"options", "{expireAfterSeconds: 0, name: 'a_1'}"}, {"database", "shop"}},
       {{"keys", "{a: 1}"}, {"options", "{expireAfterSeconds: 0, name: 'a_1'}"}}},
      {"create_collection",
       Json::parse(R"({"collection": "harmless", "options": {"capped": true, "size": 1}})"),
       {{"options", "{\n  \"capped\": true,\n  \"size\": 1\n}"}}},
      // Arguments the schema does not know are shown too.
      {"find", Json{{"filter", "{}"}, {"extra", 5}}, {{"filter", "{}"}, {"extra", "5"}}},
  };
  for (const auto& c : cases) {
    auto rows = rows_of(tools->call_details(c.tool, c.arguments));
    std::map<std::string, std::string> values;
    for (const auto& [name, row] : rows) values[name] = row["value"];
    EXPECT_EQ(values, c.values) << c.tool << " " << c.arguments.dump();
  }
}

// A tool's arguments are a closed set: every name the tool does not
// declare is refused, named with its invisible and non-ASCII characters
// escaped, however much it looks like one of the tool's own.
TEST(ApprovalDetails, AnArgumentTheToolDoesNotDeclareIsRefused) {
  auto tools = make_database_tools(std::make_shared<ToolWork>());
  const std::string update_own = "its arguments are connection_id, database, collection, filter, update, multi";
  struct Case {
    std::string given;
    const char* shown;
  };
  const Case look_alikes[] = {
      {"filter\u200b", R"("filter\u200b")"},  // zero width space
      {"filter\u2060", R"("filter\u2060")"},  // word joiner
      {"\ufefffilter", R"("\ufefffilter")"},  // zero width no-break space
      {"fil\u00adter", R"("fil\u00adter")"},  // soft hyphen
      {"filter\u180e", R"("filter\u180e")"},  // Mongolian vowel separator
      {"f\u0456lter", R"("f\u0456lter")"},    // Cyrillic і
      {"\ufb01lter", R"("\ufb01lter")"},      // the ﬁ ligature
      {"\uff46\uff49\uff4c\uff54\uff45\uff52", R"("\uff46\uff49\uff4c\uff54\uff45\uff52")"},  // full width
      {"\u00a0filter", R"("\u00a0filter")"},
      {std::string("filter\0", 7), R"("filter\u0000")"},
      {"multi ", R"("multi ")"},
      {"Multi", R"("Multi")"},
      {"extra", R"("extra")"},
      {"", R"("")"},
  };
  for (const Case& c : look_alikes) {
    Json arguments{{"filter", "{}"}, {"update", "{$set: {b: 1}}"}};
    arguments[c.given] = "{_id: 1}";
    auto status = tools->validate("update_documents", arguments, {});
    ASSERT_FALSE(status) << c.shown;
    EXPECT_EQ(status.error().to_text(), std::string("Unknown argument ") + c.shown + " for update_documents; " +
                                            update_own + ". The call did not run.");
  }
  struct Other {
    const char* tool;
    Json arguments;
    std::string expected;  // "ok" when the call passes
  };
  const std::vector<Other> others{
      // The target's three are the road's own, read for every tool.
      {"server_status", Json{{"connection_id", "c"}, {"database", "admin"}, {"collection", "x"}}, "ok"},
      {"get_user_view", Json{{"database", "d"}}, "ok"},
      {"server_status", Json{{"connection_id", "c"}, {"databases", "admin"}},
       R"(Unknown argument "databases" for server_status; its arguments are connection_id. The call did not run.)"},
      {"get_user_view", Json{{"x", 1}},
       R"(Unknown argument "x" for get_user_view; it takes no arguments. The call did not run.)"},
      // A null member is a member too.
      {"find", Json{{"filter", "{}"}, {"extra", nullptr}},
       R"(Unknown argument "extra" for find; its arguments are connection_id, database, collection, filter, projection, sort, skip, limit. The call did not run.)"},
      {"update_documents", Json{{"filter", "{}"}, {"update", "{$set: {b: 1}}"}, {"multi", true}}, "ok"},
      {"find", Json{{"connection_id", "c"}, {"database", "d"}, {"collection", "c"}, {"filter", "{}"}, {"limit", 5}},
       "ok"},
      {"get_user_view", Json::object(), "ok"},
      {"list_connections", nullptr, "ok"},
  };
  for (const auto& c : others) {
    auto status = tools->validate(c.tool, c.arguments, {});
    EXPECT_EQ(status ? std::string("ok") : status.error().to_text(), c.expected) << c.arguments.dump();
  }
}

TEST(ApprovalDetails, InsertShowsTheCountAndEveryDocument) {
  auto tools = make_database_tools(std::make_shared<ToolWork>());
  std::string many = "[";
  for (int i = 0; i < 50; ++i) many += (i > 0 ? ", " : "") + std::string("{n: ") + std::to_string(i) + "}";
  many += "]";
  auto row = rows_of(tools->call_details("insert_documents", Json{{"documents", many}}))["documents"];
  EXPECT_EQ(row["count"], 50);
  Json every = Json::array();
  for (int i = 0; i < 50; ++i) every.push_back(Json{{"n", i}});
  EXPECT_EQ(Json::parse(row["value"].get<std::string>()), every);
  // A single document counts as one; an unreadable text is shown as sent.
  EXPECT_EQ(rows_of(tools->call_details("insert_documents", Json{{"documents", "{a: 1}"}}))["documents"]["count"], 1);
  auto bad = rows_of(tools->call_details("insert_documents", Json{{"documents", "[{a: "}}))["documents"];
  EXPECT_EQ(bad["value"], "[{a: ");
  EXPECT_FALSE(bad.contains("count"));
}

// What the user approves reads as what runs: a bidirectional override in a
// comment can make a filter that matches everything read as a narrow one.
TEST(ApprovalDetails, HiddenCharactersOfValuesAreShownAsEscapes) {
  auto tools = make_database_tools(std::make_shared<ToolWork>());
  const std::string filter = "{/* \u202e {_id: 1} \u2066 */}";
  const std::string shown = "{/* <U+202E> {_id: 1} <U+2066> */}";
  auto rows = rows_of(tools->call_details("update_documents", Json{{"filter", filter}, {"update", "{$set: {b: 1}}"}}));
  EXPECT_EQ(rows["filter"]["value"], shown);
  // Every kind: controls, format characters, separators, default-ignorable
  // and unassigned code points; line feeds and tabs lay the value out.
  struct Case {
    std::string value;
    std::string shown;
  };
  const Case cases[] = {
      {"a\u200bb\u200c\u200d\u2060\ufeff", "a<U+200B>b<U+200C><U+200D><U+2060><U+FEFF>"},
      {"\u202a\u202b\u202c\u202d\u2067\u2068\u2069\u200e\u200f\u061c",
       "<U+202A><U+202B><U+202C><U+202D><U+2067><U+2068><U+2069><U+200E><U+200F><U+061C>"},
      {std::string("\x07\x1b[2J\r\x7f", 7) + "\u0085\u00ad", "<U+0007><U+001B>[2J<U+000D><U+007F><U+0085><U+00AD>"},
      {"\u2028\u2029\u034f\u3164\ufe0f\U000e0041", "<U+2028><U+2029><U+034F><U+3164><U+FE0F><U+E0041>"},
      {"\U000e0001 \u0378", "<U+E0001> <U+0378>"},
      {"line\n\tnext \u00e9\u4e2d \u00a0", "line\n\tnext \u00e9\u4e2d \u00a0"},
  };
  for (const auto& c : cases) {
    auto row = rows_of(tools->call_details("find", Json{{"filter", c.value}}))["filter"];
    EXPECT_EQ(row["value"], c.shown) << Json(c.value).dump();
  }
  // Values given as JSON, the documents of an insert, the summary and the
  // target's names on the card.
  auto json_row = rows_of(tools->call_details("find", Json{{"filter", Json{{"a", "x\u202ey"}}}}))["filter"];
  EXPECT_EQ(json_row["value"], "{\n  \"a\": \"x<U+202E>y\"\n}");
  auto documents =
      rows_of(tools->call_details("insert_documents", Json{{"documents", "{a: 'x\u2066y'}"}}))["documents"];
  EXPECT_NE(documents["value"].get<std::string>().find("x<U+2066>y"), std::string::npos) << documents.dump();
  EXPECT_EQ(tools->summary("find", Json{{"database", "shop"}, {"collection", "orders"}, {"filter", filter}}, nullptr),
            "shop.orders: " + shown);
  EXPECT_EQ(tools->shown("sh\u200bop"), "sh<U+200B>op");
}

// Nobody is asked to approve a call whose run can only fail: every argument
// the tool reads and every name it sends is read before the card, refused
// as its run would refuse it.
TEST(ApprovalDetails, CallsThatCanOnlyFailAreRefusedBeforeTheCard) {
  auto tools = make_database_tools(std::make_shared<ToolWork>());
  const ai::ToolTarget shop{"c1", "shop", "orders"};
  struct Case {
    const char* tool;
    Json arguments;
    ai::ToolTarget target;
    std::string refusal;  // how the refusal begins; "" when the call may run
  };
  const std::vector<Case> cases{
      {"find", Json{{"filter", "{a:"}}, shop, "parse."},
      {"find", Json{{"filter", "[1, 2]"}}, shop, "parse.expectedObject"},
      {"find", Json{{"filter", "{a: ObjectId('zz')}"}}, shop, "parse."},
      {"find", Json{{"filter", "{}"}, {"sort", "{a: "}}, shop, "parse."},
      {"find", Json{{"projection", 5}}, shop, "'projection' must be an object"},
      {"find", Json{{"filter", "{}"}}, ai::ToolTarget{"c1", "bad/db", "orders"}, "mongo.invalidArgument"},
      {"find", Json{{"filter", "{}"}}, ai::ToolTarget{"c1", "shop", "$bad"}, "mongo.invalidArgument"},
      {"count", Json{{"filter", 5}}, shop, "'filter' must be an object"},
      {"sample_schema", Json{{"filter", "{a"}}, shop, "parse."},
      {"explain", Json{{"filter", "{a"}}, shop, "parse."},
      {"update_documents", Json{{"filter", "[]"}, {"update", "{$set: {a: 1}}"}}, shop, "parse.expectedObject"},
      {"insert_documents", Json{{"documents", "[]"}}, shop, "mongo.invalidArgument: Cannot do an empty bulk write"},
      {"create_index", Json{{"keys", "{}"}}, shop, "'keys' must name at least one field"},
      {"create_collection", Json::object(), ai::ToolTarget{"c1", "shop", "a$b"}, "mongo.invalidArgument"},
      {"run_read_command", Json{{"command", "{ping: 1}"}}, ai::ToolTarget{"c1", "bad db", std::nullopt},
       "mongo.invalidArgument"},
      // What a server refuses whatever the data: a top-level "$" key in an
      // inserted document, a stage that is not one "$" key, an index key
      // that is neither a direction nor an index type.
      {"insert_documents", Json{{"documents", "[{$bad: 1}]"}}, shop,
       "Document 1 of 'documents' has the top-level key '$bad'"},
      {"insert_documents", Json{{"documents", "[{a: 1}, {b: 2, $where: 'sleep(1)'}]"}}, shop,
       "Document 2 of 'documents' has the top-level key '$where'"},
      {"aggregate", Json{{"pipeline", "{}"}}, shop, "Stage 1 of 'pipeline' has 0 keys"},
      {"aggregate", Json{{"pipeline", "[{$match: {}}, {$match: {}, $limit: 1}]"}}, shop,
       "Stage 2 of 'pipeline' has 2 keys"},
      {"aggregate", Json{{"pipeline", "[{match: {a: 1}}]"}}, shop, "Stage 1 of 'pipeline' is named 'match'"},
      {"explain", Json{{"pipeline", "[{}]"}}, shop, "Stage 1 of 'pipeline' has 0 keys"},
      {"create_index", Json{{"keys", "{a: 'foo'}"}}, shop, "'keys' gives the field 'a' the value \"foo\""},
      {"create_index", Json{{"keys", "{a: 1, b: 0}"}}, shop, "'keys' gives the field 'b' the value 0"},
      {"create_index", Json{{"keys", "{a: true}"}}, shop, "'keys' gives the field 'a' the value true"},
      {"create_index", Json{{"keys", Json{{"a", Json::object()}}}}, shop, "'keys' gives the field 'a' the value {}"},
      {"create_index", Json{{"keys", "{a: -0.0}"}}, shop, "'keys' gives the field 'a'"},
      // The same at every depth and in every argument the card shows: "$"
      // keys inside documents, arrays and "_id", dotted keys, stages no
      // server knows (inside $lookup, $unionWith and $facet too), update
      // operators and query operators no server knows.
      {"insert_documents", Json{{"documents", "[{a: {$x: 1}}]"}}, shop,
       "Document 1 of 'documents' has the key '$x' in 'a'"},
      {"insert_documents", Json{{"documents", "[{a: 1}, {a: [{$x: 1}]}]"}}, shop,
       "Document 2 of 'documents' has the key '$x' in 'a.0'"},
      {"insert_documents", Json{{"documents", "[{_id: {$x: 1}}]"}}, shop,
       "Document 1 of 'documents' has the key '$x' in '_id'"},
      {"insert_documents", Json{{"documents", "[{'a.b': 1}]"}}, shop, "Document 1 of 'documents' has the key 'a.b';"},
      {"insert_documents", Json{{"documents", "{a: {b: [[{'c.d': 1}]]}}"}}, shop,
       "Document 1 of 'documents' has the key 'c.d' in 'a.b.0.0'"},
      {"insert_documents", Json{{"documents", "[{a: {$id: 1, $ref: 'c'}}]"}}, shop,
       "Document 1 of 'documents' has the key '$id' in 'a'"},
      {"aggregate", Json{{"pipeline", "[{$match: {}}, {$matchh: {}}]"}}, shop,
       "Stage 2 of 'pipeline' is named '$matchh'; a server knows no such stage"},
      {"explain", Json{{"pipeline", "[{$project: {a: 1}}, {$sortt: {a: 1}}]"}}, shop,
       "Stage 2 of 'pipeline' is named '$sortt'"},
      {"aggregate", Json{{"pipeline", "[{$lookup: {from: 'b', as: 'x', pipeline: [{$match: {}}, {$nope: 1}]}}]"}}, shop,
       "Stage 2 of the 'pipeline' of $lookup in stage 1 of 'pipeline' is named '$nope'"},
      {"aggregate", Json{{"pipeline", "[{$unionWith: {coll: 'b', pipeline: [{}]}}]"}}, shop,
       "Stage 1 of the 'pipeline' of $unionWith in stage 1 of 'pipeline' has 0 keys"},
      {"aggregate", Json{{"pipeline", "[{$facet: {ok: [{$count: 'n'}], bad: [{limit: 1}]}}]"}}, shop,
       "Stage 1 of the output 'bad' of $facet in stage 1 of 'pipeline' is named 'limit'"},
      {"update_documents", Json{{"filter", "{}"}, {"update", "{$set: {a: 1}, $incc: {b: 1}}"}}, shop,
       "'update' has the key '$incc'"},
      {"update_documents", Json{{"filter", "{}"}, {"update", "{$set: {a: 1}, b: 2}"}}, shop,
       "'update' has the key 'b'"},
      {"update_documents", Json{{"filter", "{}"}, {"update", "[{$set: {a: 1}}, {$match: {}}]"}}, shop,
       "Stage 2 of 'update' is named '$match'; an update pipeline takes only"},
      {"update_documents", Json{{"filter", "{$bogus: 1}"}, {"update", "{$set: {a: 1}}"}}, shop,
       "'filter' uses the operator '$bogus' at its top level"},
      {"find", Json{{"filter", "{a: {$gt: 1, $lte: 5, $gtt: 2}}"}}, shop,
       "'filter' gives the field 'a' the operator '$gtt'"},
      {"count", Json{{"filter", "{$or: [{a: 1}, {b: {$inn: [1]}}]}"}}, shop,
       "'filter' gives the field 'b' the operator '$inn'"},
      {"sample_schema", Json{{"filter", "{a: {$not: {$regexx: 'x'}}}"}}, shop,
       "'filter' gives the field 'a' the operator '$regexx'"},
      // Calls that may run.
      {"insert_documents", Json{{"documents", "[{'b$': 2, c: {'d$e': [1, {f: 2}]}}]"}}, shop, ""},
      {"insert_documents", Json{{"documents", "[{a: {$ref: 'c', $id: 1, $db: 'd'}}]"}}, shop, ""},
      // Extended JSON wrappers are values, not keys, at any depth and in _id.
      {"insert_documents",
       Json{{"documents",
             R"([{"_id": {"$oid": "0123456789abcdef01234567"}, "at": [{"$date": "2024-01-01T00:00:00Z"}]}])"}},
       shop, ""},
      {"count", Json{{"filter", R"({"n": {"$gt": {"$numberLong": "5"}}, "at": {"$date": "2024-01-01T00:00:00Z"}})"}},
       shop, ""},
      {"aggregate",
       Json{{"pipeline",
             "[{$lookup: {from: 'b', as: 'x', pipeline: [{$match: {}}]}}, {$facet: {n: [{$count: 'n'}]}}, "
             "{$setWindowFields: {output: {}}}, {$_internalInhibitOptimization: {}}]"}},
       shop, ""},
      {"update_documents", Json{{"filter", "{a: {$gt: 1}, $or: [{b: 1}]}"}, {"update", "{$set: {a: 1}, $inc: {n: 1}}"}},
       shop, ""},
      {"update_documents", Json{{"filter", "{}"}, {"update", "[{$set: {a: 1}}, {$unset: 'b'}]"}}, shop, ""},
      {"find", Json{{"filter", "{a: {b: 1}, c: {$not: {$gt: 2}}, $expr: {$eq: ['$a', 1]}}"}}, shop, ""},
      {"aggregate", Json{{"pipeline", "[]"}}, shop, ""},
      {"create_index", Json{{"keys", "{a: -1, b: 'text', c: 2, d: 0.5, '$**': 1}"}}, shop, ""},
      {"find", Json{{"filter", "{a: ObjectId('0123456789abcdef01234567')}"}}, shop, ""},
      {"explain", Json{{"filter", "{a"}, {"pipeline", "[{$match: {}}]"}}, shop, ""},
      {"run_read_command", Json{{"command", "{ping: 1}"}}, ai::ToolTarget{"c1", std::nullopt, std::nullopt}, ""},
      {"list_collections", Json::object(), ai::ToolTarget{"c1", "shop", "$view-only"}, ""},
      {"insert_documents", Json{{"documents", "[{a: 1}]"}}, shop, ""},
      {"create_index", Json{{"keys", "{a: 1}"}}, shop, ""},
  };
  for (const auto& c : cases) {
    auto status = tools->check_before_run(c.tool, c.arguments, c.target, {});
    const std::string got = status ? "" : status.error().to_text();
    if (c.refusal.empty()) {
      EXPECT_EQ(got, "") << c.tool << " " << c.arguments.dump();
    } else {
      EXPECT_TRUE(got.starts_with(c.refusal)) << c.tool << " " << c.arguments.dump() << " gave " << got;
    }
  }
}

// The card names the database a call runs on: a command given none runs on
// "admin"; names are shown with their invisible characters escaped.
TEST(ApprovalDetails, TheCardNamesTheDatabaseTheCallRunsOn) {
  auto tools = make_database_tools(std::make_shared<ToolWork>());
  auto details = [&](const char* tool, const ai::ToolTarget& target) {
    return ai::approval_details(nullptr, *tools, ai::ToolCall{"t", tool, Json{{"command", "{ping: 1}"}}}, target,
                                nullptr);
  };
  EXPECT_EQ(details("run_read_command", ai::ToolTarget{"c1", std::nullopt, std::nullopt})["database"], "admin");
  EXPECT_EQ(details("run_read_command", ai::ToolTarget{"c1", "shop", std::nullopt})["database"], "shop");
  EXPECT_EQ(details("find", ai::ToolTarget{"c1", std::nullopt, std::nullopt})["database"], nullptr);
  auto hidden = details("find", ai::ToolTarget{"c1", "sh\u2066op", "or\u200bders"});
  EXPECT_EQ(hidden["database"], "sh<U+2066>op");
  EXPECT_EQ(hidden["collection"], "or<U+200B>ders");
}

// A stop reaches the checks of a call between their steps: a huge argument
// takes a while to read.
TEST(ApprovalDetails, AStoppedCallEndsItsChecks) {
  auto tools = make_database_tools(std::make_shared<ToolWork>());
  CancelToken stopped;
  stopped.cancel();
  const Json arguments{{"filter", "{a: 1}"}, {"update", "{$set: {b: 1}}"}};
  auto valid = tools->validate("update_documents", arguments, stopped);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().to_text(), kStoppedText);
  auto ready = tools->check_before_run("update_documents", arguments, ai::ToolTarget{"c1", "shop", "orders"}, stopped);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().to_text(), kStoppedText);
  ASSERT_TRUE(tools->validate("update_documents", arguments, {}));
}

// One huge argument (a million names) is read no further once its call
// is stopped: the stop, bound to the thread as the road to a call binds
// it, ends the parse itself, not only the steps between the checks.
TEST(ApprovalDetails, AStopEndsTheParseOfOneHugeArgument) {
  auto tools = make_database_tools(std::make_shared<ToolWork>());
  std::string names = "{";
  for (int i = 0; i < 1000000; ++i) names += "name" + std::to_string(i) + ": 1, ";
  names += "last: 1}";
  const std::string pipeline = "[{$project: " + names + "}]";
  const ai::ToolTarget shop{"c1", "shop", "orders"};
  CancelToken stopped;
  stopped.cancel();
  struct Case {
    const char* tool;
    Json arguments;
    bool before_run;  // check_before_run, else validate
  };
  const std::vector<Case> cases{
      {"aggregate", Json{{"pipeline", pipeline}}, false},
      {"find", Json{{"filter", "{}"}, {"projection", names}}, true},
      {"insert_documents", Json{{"documents", "[" + names + "]"}}, true},
      {"run_read_command", Json{{"command", names}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + (c.before_run ? " before run" : " validate"));
    ThreadCancel bound(stopped);
    auto status = c.before_run ? tools->check_before_run(c.tool, c.arguments, shop, {})
                               : tools->validate(c.tool, c.arguments, {});
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().to_text().starts_with("parse.stopped")) << status.error().to_text();
  }
  // Not stopped, the same argument is read whole and may run.
  EXPECT_TRUE(tools->validate("aggregate", Json{{"pipeline", pipeline}}, {}));
}

// A huge argument given as a JSON object is read no further once its call
// is stopped either: the stop ends its conversion, not only its parse. The
// object ends with a value that cannot be read, so a conversion that ran to
// its end would give that error instead.
TEST(ApprovalDetails, AStopEndsTheConversionOfOneHugeArgument) {
  auto tools = make_database_tools(std::make_shared<ToolWork>());
  Json filter = Json::object();
  for (int i = 0; i < 20000; ++i) filter["name" + std::to_string(i)] = Json::array({i, "x"});
  filter["zz"] = Json{{"$oid", "not an id"}};
  const ai::ToolTarget shop{"c1", "shop", "orders"};
  CancelToken stopped;
  stopped.cancel();
  for (const char* tool : {"find", "count", "update_documents"}) {
    SCOPED_TRACE(tool);
    Json arguments{{"filter", filter}, {"update", "{$set: {a: 1}}"}};
    {
      // The token bound to the thread, as the road to a call binds it.
      ThreadCancel bound(stopped);
      auto status = tools->check_before_run(tool, arguments, shop, {});
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().to_text(), kStoppedText);
    }
    auto status = tools->check_before_run(tool, arguments, shop, {});
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().to_text().find("$oid"), std::string::npos) << status.error().to_text();
  }
  // The token given to the reader itself.
  auto read = tool_arg_document(Json{{"filter", filter}}, "filter", &stopped);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_text(), kStoppedText);
  // Not stopped, the object converts to the document the reader makes of
  // it whole, nested documents, arrays and Extended JSON values included.
  filter.erase("zz");
  filter["when"] = Json{{"at", Json{{"$date", "2024-01-01T00:00:00Z"}}}, {"list", Json::array({1, 2.5, nullptr})}};
  const CancelToken running;
  auto walked = tool_arg_document(Json{{"filter", filter}}, "filter", &running);
  auto whole = bson::from_json(filter);
  ASSERT_TRUE(walked && *walked && whole);
  EXPECT_EQ(bson::to_json_text((*walked)->view(), bson::JsonMode::canonical),
            bson::to_json_text(whole->view(), bson::JsonMode::canonical));
}

TEST(ApprovalDetails, ToolsAreFoundByName) {
  auto tools = make_database_tools(std::make_shared<ToolWork>());
  for (const auto& d : tools->definitions()) EXPECT_TRUE(tools->has_tool(d.name)) << d.name;
  for (const char* name : {"", "Find", "find ", "drop_collection", "get_user_view\n"}) {
    EXPECT_FALSE(tools->has_tool(name)) << name;
    EXPECT_FALSE(tool_exists(name)) << name;
  }
  EXPECT_TRUE(tool_exists("create_collection"));
}

TEST(ApprovalDetails, SummaryOfDeepArgumentsIsEmptyNotACrash) {
  auto tools = make_database_tools(std::make_shared<ToolWork>());
  Json deep = Json::array();
  Json* at = &deep;
  for (int i = 0; i < 50000; ++i) at = &(at->emplace_back(Json::array()));
  Json arguments{{"filter", std::move(deep)}};
  EXPECT_EQ(tools->summary("find", arguments, nullptr), "");
  EXPECT_GT(ai::json_depth(arguments), ai::kMaxArgumentDepth);
  EXPECT_EQ(ai::json_depth(Json::parse(R"({"a": [1, {"b": []}], "c": 2})")), 4);
  EXPECT_EQ(ai::json_depth(Json(5)), 0);
  // Taken apart without recursion either.
  arguments = nullptr;
}

TEST(ToolStop, AStoppedCallNoLongerWaitsForTheServer) {
  testing::SilentServer server(true);
  auto tools = make_database_tools(std::make_shared<ToolWork>());
  ipc::AppHandle app(std::make_shared<ipc::StateRegistry>(), std::make_shared<ipc::EventSink>());
  for (const char* tool : {"find", "count", "update_documents", "server_status"}) {
    // A client of its own for each call, whose first words reach the
    // server once the call has begun.
    auto client =
        mongo::Client::create("mongodb://127.0.0.1:" + std::to_string(server.port()) +
                              "/?serverSelectionTimeoutMS=60000&connectTimeoutMS=60000&socketTimeoutMS=60000");
    ASSERT_TRUE(client.has_value());
    const int spoken = server.spoken();
    CancelToken stop;
    std::thread stopper([stop, &server, spoken] {
      EXPECT_TRUE(mg::testing::wait_until([&] { return server.spoken() > spoken; }));
      stop.cancel();
    });
    auto answer = tools->execute(tool, Json{{"filter", "{}"}, {"update", "{$set: {a: 1}}"}}, *client,
                                 ai::ToolTarget{"c1", "shop", "orders"}, app, stop);
    stopper.join();
    ASSERT_FALSE(answer.has_value()) << tool;
    EXPECT_EQ(answer.error().to_text(), kStoppedText) << tool;
  }
}

}  // namespace
}  // namespace mg::tools
