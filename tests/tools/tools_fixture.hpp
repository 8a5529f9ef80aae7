#pragma once
// The application built by start-up (the harness), one open connection to
// the test server, a fresh database per test, and tool calls made through
// the one tool-call road the copilot and the MCP endpoint share.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "ai/ai_state.hpp"
#include "ai/tool_calls.hpp"
#include "ai/user_view.hpp"
#include "app_harness.hpp"
#include "mongo/client.hpp"
#include "state/app_state.hpp"

namespace mg::tools::testing {

using Json = mg::Json;

inline constexpr const char* kConn = "5a1f0b6e-7c2d-4e3f-8a90-0000000000aa";

class ToolsOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made as the application's connections are: on its fences.
    auto options = harness_.app().state<mongo::ClientOptions>();
    ASSERT_NE(options, nullptr);
    auto created = mongo::Client::create(mg::testing::test_server_uri(), *options);
    ASSERT_TRUE(created.has_value()) << created.error().to_text();
    client_ = *created;
    harness_.state->connections.with_write([&](auto& map) {
      map[kConn] = state::ConnectionEntry{"server", {}, client_};
    });
    ai_ = harness_.app().state<ai::AiState>();
    ASSERT_NE(ai_, nullptr);
    set_mode(ai::ApprovalMode::automatic);
    std::random_device rd;
    db_ = "mg_tools_" + std::to_string(rd() % 1000000000);
  }

  void TearDown() override {
    if (client_) {
      (void)harness_.call("drop_database", {{"connId", kConn}, {"db", db_}});
      client_->shutdown();
    }
  }

  void set_mode(ai::ApprovalMode mode) {
    ai_->settings.with([&](ai::Settings& s) { s.approval = mode; });
  }
  void set_view(Json view) { ai::set_user_view(*ai_, std::move(view)); }
  // The view of a user looking at `coll` of the test database.
  Json view_on(const std::string& coll) const { return Json{{"connId", kConn}, {"db", db_}, {"coll", coll}}; }

  // One call through the tool-call road, as `source` makes it; every
  // published item is kept.
  ai::ToolCallResult call(const std::string& tool, const Json& args, std::chrono::milliseconds wait = ai::kApprovalWait,
                          ai::ToolSource source = ai::ToolSource::mcp) {
    ai::ToolItem item{"call-" + std::to_string(++calls_), tool, "", ai::ToolStatus::pending, std::nullopt, source};
    return ai::run_tool_call(
        harness_.app(), ai::ToolCall{item.id, tool, args}, item,
        [this](const ai::ToolItem& state) { items_.push_back(state); }, nullptr, std::nullopt, {}, wait);
  }
  // A call on `coll` of the test database that must succeed.
  std::string ok(const std::string& tool, Json args, const std::string& coll = "items") {
    args["connection_id"] = kConn;
    args["database"] = db_;
    if (!coll.empty()) args["collection"] = coll;
    auto result = call(tool, args);
    EXPECT_FALSE(result.failed) << tool << " " << args.dump() << ": " << result.text;
    return result.text;
  }
  // The same call that must fail; its text.
  std::string failure(const std::string& tool, Json args, const std::string& coll = "items") {
    args["connection_id"] = kConn;
    args["database"] = db_;
    if (!coll.empty()) args["collection"] = coll;
    auto result = call(tool, args);
    EXPECT_TRUE(result.failed) << tool << " " << args.dump() << " succeeded: " << result.text;
    return result.text;
  }
  Json ok_json(const std::string& tool, Json args, const std::string& coll = "items") {
    return Json::parse(ok(tool, std::move(args), coll));
  }

  // Inserts n documents {_id: i, n: i, status: 'A' for even i else 'B'}.
  void seed(const std::string& coll, int n) {
    Json docs = Json::array();
    for (int i = 0; i < n; ++i) docs.push_back({{"_id", i}, {"n", i}, {"status", i % 2 == 0 ? "A" : "B"}});
    ok("insert_documents", {{"documents", docs.dump()}}, coll);
  }

  mg::testing::AppHarness harness_;
  std::shared_ptr<mongo::Client> client_;
  std::shared_ptr<ai::AiState> ai_;
  std::string db_;
  std::vector<ai::ToolItem> items_;

 private:
  int calls_ = 0;
};

}  // namespace mg::tools::testing
