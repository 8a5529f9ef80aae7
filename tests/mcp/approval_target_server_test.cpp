// An approved write through the endpoint goes where the user saw it go when
// asked, even if the user moves to another collection before answering.

#include <random>

#include "ai/user_view.hpp"
#include "mcp_fixture.hpp"
#include "mongo/client.hpp"
#include "state/app_state.hpp"

namespace mg::mcp::testing {
namespace {

constexpr const char* kConn = "0b7e1f6a-2c3d-4e5f-8a9b-00000000mcp1";

class EndpointOnServer : public EndpointTest {
 protected:
  void SetUp() override {
    EndpointTest::SetUp();
    auto created = mongo::Client::create(mg::testing::test_server_uri());
    ASSERT_TRUE(created.has_value()) << created.error().to_text();
    client_ = *created;
    harness.state->connections.with_write([&](auto& map) {
      map[kConn] = state::ConnectionEntry{"server", {}, client_};
    });
    std::random_device rd;
    db_ = "mg_mcp_" + std::to_string(rd() % 1000000000);
  }
  void TearDown() override {
    if (client_) {
      (void)harness.call("drop_database", {{"connId", kConn}, {"db", db_}});
      client_->shutdown();
    }
  }
  Json view_on(const std::string& coll) const {
    return Json{{"connId", kConn}, {"connectionName", "server"}, {"db", db_}, {"coll", coll}};
  }
  std::string count_in(const std::string& coll) const {
    auto reply = call_tool("count", Json{{"connection_id", kConn}, {"database", db_}, {"collection", coll}});
    return reply["result"]["content"][0]["text"];
  }

  std::shared_ptr<mongo::Client> client_;
  std::string db_;
};

TEST_F(EndpointOnServer, ApprovedWriteKeepsTheTargetShownWhenAsked) {
  set_mode(ai::ApprovalMode::dangerous);
  ai::set_user_view(*ai, view_on("first"));
  mg::testing::RawSocket socket(port());
  std::string body = Json{{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"method", "tools/call"},
                          {"params", Json{{"name", "insert_documents"}, {"arguments", Json{{"documents", "{a: 1}"}}}}}}
                         .dump();
  ASSERT_TRUE(socket.send_all(request_bytes("POST", "/mcp", agent_headers(), body)));
  auto asked = wait_events("agent-approval", 1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0]["item"]["summary"].get<std::string>().find(db_ + ".first"), std::string::npos) << asked[0].dump();
  // The user moves to another collection, then approves.
  ai::set_user_view(*ai, view_on("second"));
  ASSERT_TRUE(harness.call("ai_approve", {{"requestId", asked[0]["requestId"]}, {"approved", true}}).has_value());
  auto answer = parse_answer(socket.read_response(std::chrono::seconds(30)));
  ASSERT_EQ(answer.status, 200);
  auto result = Json::parse(answer.body)["result"];
  EXPECT_FALSE(result["isError"].get<bool>()) << answer.body;
  EXPECT_EQ(result["content"][0]["text"], "1 document(s) inserted into " + db_ + ".first.");
  EXPECT_EQ(count_in("first"), R"({"ns":")" + db_ + R"(.first","count":1})");
  EXPECT_EQ(count_in("second"), R"({"ns":")" + db_ + R"(.second","count":0})");
}

// A write whose arguments hold a name that looks like one of the tool's
// own ("filter" with an invisible character) is refused before the user is
// asked, and changes nothing: the user could only have approved what the
// card showed, two filters.
TEST_F(EndpointOnServer, AnUndeclaredArgumentIsRefusedBeforeAnyApproval) {
  ai::set_user_view(*ai, view_on("items"));
  set_mode(ai::ApprovalMode::automatic);
  for (int i = 0; i < 3; ++i) {
    auto inserted = call_tool("insert_documents", Json{{"connection_id", kConn},
                                                       {"database", db_},
                                                       {"collection", "items"},
                                                       {"documents", "{_id: " + std::to_string(i) + ", n: 0}"}});
    ASSERT_FALSE(inserted["result"]["isError"].get<bool>()) << inserted.dump();
  }
  set_mode(ai::ApprovalMode::ask);
  for (const char* look_alike : {"filter\u200b", "f\u0456lter", "\ufb01lter", "\uff46\uff49\uff4c\uff54\uff45\uff52"}) {
    auto reply = call_tool("update_documents", Json{{"connection_id", kConn},
                                                    {"database", db_},
                                                    {"collection", "items"},
                                                    {"filter", "{_id: 1}"},
                                                    {look_alike, "{}"},
                                                    {"update", "{$set: {n: 1}}"},
                                                    {"multi", true}});
    EXPECT_TRUE(reply["result"]["isError"].get<bool>()) << reply.dump();
    const std::string text = reply["result"]["content"][0]["text"];
    EXPECT_TRUE(text.starts_with("Unknown argument \"") && text.ends_with("The call did not run.")) << text;
  }
  EXPECT_TRUE(events("agent-approval").empty());
  set_mode(ai::ApprovalMode::automatic);
  auto untouched = call_tool(
      "count", Json{{"connection_id", kConn}, {"database", db_}, {"collection", "items"}, {"filter", "{n: 1}"}});
  EXPECT_EQ(untouched["result"]["content"][0]["text"], R"({"ns":")" + db_ + R"(.items","count":0})");
}

// Calls that a server can only refuse are refused before anyone is asked:
// a top-level "$" key in an inserted document, a pipeline stage that is
// not one stage name, an index key that is neither a direction nor a type.
TEST_F(EndpointOnServer, CallsThatCanOnlyFailAreRefusedBeforeAnyApproval) {
  set_mode(ai::ApprovalMode::ask);
  const Json target{{"connection_id", kConn}, {"database", db_}, {"collection", "items"}};
  struct Case {
    const char* tool;
    Json arguments;
    const char* refusal;
  };
  const Case cases[] = {
      {"insert_documents", Json{{"documents", "[{$bad: 1}]"}},
       "Document 1 of 'documents' has the top-level key '$bad'"},
      {"insert_documents", Json{{"documents", "{a: 1, $where: 'true'}"}},
       "Document 1 of 'documents' has the top-level key '$where'"},
      {"aggregate", Json{{"pipeline", "{}"}}, "Stage 1 of 'pipeline' has 0 keys"},
      {"create_index", Json{{"keys", "{a: 'sideways'}"}}, "'keys' gives the field 'a' the value \"sideways\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    Json arguments = target;
    arguments.update(c.arguments);
    auto reply = call_tool(c.tool, arguments);
    EXPECT_TRUE(reply["result"]["isError"].get<bool>()) << reply.dump();
    const std::string text = reply["result"]["content"][0]["text"];
    EXPECT_TRUE(text.starts_with(c.refusal)) << text;
  }
  EXPECT_TRUE(events("agent-approval").empty());
}

}  // namespace
}  // namespace mg::mcp::testing
