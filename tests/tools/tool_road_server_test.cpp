// The road of one call around the executor: the target taken from the
// arguments and the user's view, the view and connection answers, unknown
// names, and the approval wait, whose call keeps the target the user saw
// when approving.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tools/executor.hpp"
#include "tools/tools_fixture.hpp"

namespace mg::tools::testing {
namespace {

using namespace std::chrono_literals;

// The one pending approval's request id, once it is registered.
std::string pending_request(ai::AiState& ai) {
  std::string id;
  if (!mg::testing::wait_until([&] {
        id = ai.approvals.with([](auto& map) { return map.empty() ? std::string() : map.begin()->first; });
        return !id.empty();
      })) {
    ADD_FAILURE() << "no approval was asked";
  }
  return id;
}

TEST_F(ToolsOnServer, ApprovedCallKeepsTheTargetShownWhenAsked) {
  set_mode(ai::ApprovalMode::dangerous);
  set_view(view_on("first"));
  auto pending = std::async(std::launch::async, [&] {
    return call("insert_documents", {{"documents", "{from: 'agent'}"}});
  });
  std::string request = pending_request(*ai_);
  // The user moves to another collection while the approval waits.
  set_view(view_on("second"));
  ai::ai_approve(*ai_, request, true);
  auto result = pending.get();
  ASSERT_FALSE(result.failed) << result.text;
  EXPECT_EQ(result.text, "1 document(s) inserted into " + db_ + ".first.");
  EXPECT_EQ(ok("count", Json::object(), "first"), R"({"ns":")" + db_ + R"(.first","count":1})");
  EXPECT_EQ(ok("count", Json::object(), "second"), R"({"ns":")" + db_ + R"(.second","count":0})");
}

TEST_F(ToolsOnServer, DeniedWriteRunsNothing) {
  set_mode(ai::ApprovalMode::ask);
  set_view(view_on("w"));
  auto pending = std::async(std::launch::async, [&] { return call("insert_documents", {{"documents", "{a: 1}"}}); });
  ai::ai_approve(*ai_, pending_request(*ai_), false);
  auto result = pending.get();
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(result.text, ai::kDenialText);
  EXPECT_EQ(items_.back().status, ai::ToolStatus::denied);
  set_mode(ai::ApprovalMode::automatic);
  EXPECT_EQ(ok("count", Json::object(), "w"), R"({"ns":")" + db_ + R"(.w","count":0})");
}

TEST_F(ToolsOnServer, ApprovalFollowsClassAndMode) {
  // Nobody answers here: a call that asks is denied when its short wait ends.
  struct Case {
    ai::ApprovalMode mode;
    const char* tool;
    bool asks;
  };
  const std::vector<Case> cases{{ai::ApprovalMode::ask, "list_collections", false},
                                {ai::ApprovalMode::ask, "count", true},
                                {ai::ApprovalMode::ask, "create_collection", true},
                                {ai::ApprovalMode::dangerous, "list_collections", false},
                                {ai::ApprovalMode::dangerous, "count", false},
                                {ai::ApprovalMode::dangerous, "create_collection", true},
                                {ai::ApprovalMode::automatic, "list_collections", false},
                                {ai::ApprovalMode::automatic, "count", false},
                                {ai::ApprovalMode::automatic, "create_collection", false}};
  set_view(view_on("c"));
  int n = 0;
  for (const auto& c : cases) {
    set_mode(c.mode);
    auto result = call(c.tool, {{"collection", "c" + std::to_string(n++)}}, 200ms);
    EXPECT_EQ(result.text == ai::kDenialText, c.asks)
        << c.tool << " in mode " << static_cast<int>(c.mode) << ": " << result.text;
  }
}

TEST_F(ToolsOnServer, CallThatCannotRunAsksNoApproval) {
  // Nobody answers: a call that asked would end denied when its wait ends.
  set_mode(ai::ApprovalMode::ask);
  struct Case {
    const char* tool;
    Json args;
    const char* refusal;
  };
  const std::vector<Case> no_namespace{
      {"update_documents", {{"filter", "{}"}, {"update", "{$set: {a: 1}}"}}, "Pass 'database'"},
      {"insert_documents", {{"documents", "{a: 1}"}}, "Pass 'database'"},
      {"create_collection", Json::object(), "Pass 'collection'"},
      {"count", Json::object(), "Pass 'database'"},
  };
  set_view(Json{{"connId", kConn}});
  for (const auto& c : no_namespace) {
    auto result = call(c.tool, c.args, 60s);
    EXPECT_TRUE(result.failed) << c.tool;
    EXPECT_EQ(result.text.rfind(c.refusal, 0), 0U) << c.tool << ": " << result.text;
    EXPECT_EQ(items_.back().status, ai::ToolStatus::error) << c.tool;
  }
  // With the namespace known, arguments that cannot run are refused before the card too.
  set_view(view_on("w"));
  const std::vector<Case> bad_arguments{
      {"update_documents", {{"update", "{a: 1}"}}, "mongo.invalidArgument"},
      {"insert_documents", {{"documents", "{a: "}}, ""},
      {"create_index", Json::object(), "Pass 'keys'"},
  };
  for (const auto& c : bad_arguments) {
    auto result = call(c.tool, c.args, 60s);
    EXPECT_TRUE(result.failed) << c.tool;
    EXPECT_NE(result.text, ai::kDenialText) << c.tool;
    EXPECT_EQ(result.text.rfind(c.refusal, 0), 0U) << c.tool << ": " << result.text;
  }
  EXPECT_TRUE(ai_->approvals.with([](auto& map) { return map.empty(); }));
  // A call that can run still asks.
  auto pending = std::async(std::launch::async, [&] {
    return call("update_documents", {{"update", "{$set: {a: 1}}"}});
  });
  ai::ai_approve(*ai_, pending_request(*ai_), false);
  EXPECT_EQ(pending.get().text, ai::kDenialText);
}

TEST_F(ToolsOnServer, TargetFromArgumentsAndView) {
  seed("items", 2);
  // The view gives database and collection when it is on the same connection.
  set_view(view_on("items"));
  auto from_view = call("count", Json::object());
  EXPECT_EQ(from_view.text, R"({"ns":")" + db_ + R"(.items","count":2})");
  // A database argument pairs with the view's collection.
  auto paired = call("count", {{"database", db_ + "_other"}});
  EXPECT_EQ(paired.text, R"({"ns":")" + db_ + R"(_other.items","count":0})");
  // A blank connection id counts as absent; one with blanks names no open connection.
  EXPECT_FALSE(call("count", {{"connection_id", "   "}}).failed);
  EXPECT_EQ(call("count", {{"connection_id", std::string(" ") + kConn}}).text,
            std::string("Connection ' ") + kConn + "' is not open; call list_connections.");
  // No database anywhere.
  set_view(Json{{"connId", "closed"}});
  EXPECT_EQ(call("count", Json::object()).text, "Pass 'database' (the user has no database open).");
  EXPECT_EQ(call("count", {{"database", db_}}).text, "Pass 'collection' (the user has no collection open).");
  EXPECT_EQ(call("list_collections", Json::object()).text, "Pass 'database' (the user has no database open).");
  // With two connections and a view on neither, nothing is in focus.
  harness_.state->connections.with_write([&](auto& map) {
    map["second-conn"] = state::ConnectionEntry{"second", {}, client_};
  });
  EXPECT_EQ(call("server_status", Json::object()).text,
            "No connection in focus; call list_connections and pass connection_id.");
  harness_.state->connections.with_write([&](auto& map) { map.erase("second-conn"); });
}

TEST_F(ToolsOnServer, ViewAndConnectionAnswers) {
  set_view(nullptr);
  EXPECT_EQ(call("get_user_view", Json::object()).text, "The user has not opened any screen yet.");
  set_view(Json{{"connId", kConn}, {"connectionName", "Prod \"main\""}, {"db", db_}});
  EXPECT_EQ(call("get_user_view", Json::object()).text,
            "{\n  \"connId\": \"" + std::string(kConn) +
                "\",\n  \"connectionName\": \"Prod \\\"main\\\"\",\n  \"db\": \"" + db_ + "\"\n}");
  Json rows = Json::parse(call("list_connections", Json::object()).text);
  EXPECT_EQ(rows.dump(), R"([{"connection_id":")" + std::string(kConn) + R"(","name":"server","focused":true}])");
  set_view(Json{{"connId", nullptr}});
  EXPECT_EQ(Json::parse(call("list_connections", Json::object()).text)[0]["focused"], false);
}

TEST_F(ToolsOnServer, ExecutorKnowsOnlyItsEighteenTools) {
  ToolTarget target{kConn, db_, std::string("items")};
  for (const char* name : {"get_user_view", "list_connections", "Find", "drop_collection"}) {
    auto result = execute_tool(*client_, harness_.app(), name, Json::object(), target);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().to_text(), "Unknown tool: " + std::string(name));
  }
  // The executor refuses a command off the read-only list even when no
  // validation ran before it.
  auto dropped =
      execute_tool(*client_, harness_.app(), "run_read_command", Json{{"command", "{dropDatabase: 1}"}}, target);
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().to_text().rfind("Command 'dropDatabase' is not allowed", 0), 0U);
}

}  // namespace
}  // namespace mg::tools::testing
