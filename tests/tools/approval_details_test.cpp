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

// A tool's arguments are a closed set: every name the tool does not
// declare is refused, named with its invisible and non-ASCII characters
// escaped, however much it looks like one of the tool's own.
TEST(ApprovalDetails, AnArgumentTheToolDoesNotDeclareIsRefused) {
  auto tools = make_database_tools();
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
    auto status = tools->validate("update_documents", arguments);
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
