// The database tools as the approval card and the MCP endpoint reach them:
// every argument that changes what runs, in full; name look-up without
// building the catalogue; and a stopped call that no longer waits for a
// server that does not answer.

#include <gtest/gtest.h>

#include <thread>

#include "ai/tool_catalogue.hpp"
#include "ipc/app_handle.hpp"
#include "mongo/client.hpp"
#include "testing.hpp"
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
  auto tools = make_database_tools();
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

TEST(ApprovalDetails, AnArgumentNamedLikeTheToolsOwnIsRefused) {
  auto tools = make_database_tools();
  struct Case {
    const char* tool;
    Json arguments;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"update_documents", Json{{"filter", "{}"}, {"update", "{$set: {b: 1}}"}, {"multi", false}, {"multi ", true}},
       "'multi ' is not an argument of update_documents; did you mean 'multi'? It would not run as shown."},
      {"update_documents", Json{{"filter", "{}"}, {"update", "{$set: {b: 1}}"}, {"Multi", true}},
       "'Multi' is not an argument of update_documents; did you mean 'multi'? It would not run as shown."},
      {"find", Json{{"\u00a0filter", "{a: 1}"}},
       "'\u00a0filter' is not an argument of find; did you mean 'filter'? It would not run as shown."},
      {"find", Json{{" database", "other"}},
       "' database' is not an argument of find; did you mean 'database'? It would not run as shown."},
      // Exact names pass; an argument unlike any of the tool's is shown on
      // the card as it is.
      {"update_documents", Json{{"filter", "{}"}, {"update", "{$set: {b: 1}}"}, {"multi", true}}, "ok"},
      {"find", Json{{"filter", "{}"}, {"extra", 5}}, "ok"},
  };
  for (const auto& c : cases) {
    auto status = tools->validate(c.tool, c.arguments);
    EXPECT_EQ(status ? std::string("ok") : status.error().to_text(), c.expected) << c.arguments.dump();
  }
}

TEST(ApprovalDetails, InsertShowsTheCountAndEveryDocument) {
  auto tools = make_database_tools();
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

TEST(ApprovalDetails, ToolsAreFoundByName) {
  auto tools = make_database_tools();
  for (const auto& d : tools->definitions()) EXPECT_TRUE(tools->has_tool(d.name)) << d.name;
  for (const char* name : {"", "Find", "find ", "drop_collection", "get_user_view\n"}) {
    EXPECT_FALSE(tools->has_tool(name)) << name;
    EXPECT_FALSE(tool_exists(name)) << name;
  }
  EXPECT_TRUE(tool_exists("create_collection"));
}

TEST(ApprovalDetails, SummaryOfDeepArgumentsIsEmptyNotACrash) {
  auto tools = make_database_tools();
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
  auto tools = make_database_tools();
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
