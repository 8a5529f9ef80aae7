// The copilot's road to the database tools shows no approval card for a
// call that a server can only refuse: the call ends as an error the model
// reads, and nobody is asked.

#include <gtest/gtest.h>

#include <future>

#include "ai/chat_store.hpp"
#include "ai/copilot_fixture.hpp"
#include "ai/copilot_turn.hpp"
#include "ai/tool_calls.hpp"
#include "ai/user_view.hpp"
#include "tools/database_tools.hpp"
#include "tools/silent_server.hpp"

namespace mg::ai::testing {
namespace {

namespace oll = testing::ollama;

// Adds nothing to the fixture; the subclass gives these tests a suite name of their own.
class CopilotRefusals : public CopilotFixture {};

// Sends all the bad calls in one scripted model reply and lets the turn run to its end. Nobody
// answers approvals here, so a call that asked for one would keep the turn from finishing in time.
TEST_F(CopilotRefusals, CallsThatCanOnlyFailAskNobody) {
  use_provider(ProviderKind::ollama);
  use_tools(tools::make_database_tools(std::make_shared<tools::ToolWork>()));
  // The strictest mode matters: with automatic approval no card would appear for any call, and the
  // check for cards below would prove nothing.
  ai_->settings.with([](Settings& s) { s.approval = ApprovalMode::ask; });
  // A server that never answers: nothing may reach it.
  tools::testing::SilentServer server;
  // The driver may look for a server for 120 seconds, twice the 60 seconds the test waits for the
  // turn. A call that did go to the server would therefore overrun the wait.
  std::string uri = "mongodb://127.0.0.1:" + std::to_string(server.port()) + "/?serverSelectionTimeoutMS=120000";
  auto client = mongo::Client::create(uri);
  ASSERT_TRUE(client.has_value());
  app_state_->connections.write()->emplace("c1", state::ConnectionEntry{"Shop", SecretString(uri), *client});
  // The view names connection, database and collection, so the calls below can leave all three out
  // and still have a target.
  set_user_view(*ai_, Json{{"connId", "c1"}, {"connectionName", "Shop"}, {"db", "shop"}, {"coll", "orders"}});

  // Each row pairs a call with the start of its refusal. Documents and stages are counted from 1,
  // but array positions inside a path from 0, hence 'a.0' for the first item of 'a'. The lone '{}'
  // given as a pipeline is read as its first stage.
  const std::vector<std::pair<Json, std::string>> calls{
      {Json{{"name", "insert_documents"}, {"arguments", {{"documents", "[{$bad: 1}]"}}}},
       "Document 1 of 'documents' has the top-level key '$bad'"},
      {Json{{"name", "insert_documents"}, {"arguments", {{"documents", "[{a: 1, $where: 'true'}]"}}}},
       "Document 1 of 'documents' has the top-level key '$where'"},
      {Json{{"name", "insert_documents"}, {"arguments", {{"documents", "[{a: [{$x: 1}]}]"}}}},
       "Document 1 of 'documents' has the key '$x' in 'a.0'"},
      {Json{{"name", "insert_documents"}, {"arguments", {{"documents", "[{'a.b': 1}]"}}}},
       "Document 1 of 'documents' has the key 'a.b'"},
      {Json{{"name", "aggregate"}, {"arguments", {{"pipeline", "{}"}}}}, "Stage 1 of 'pipeline' has 0 keys"},
      {Json{{"name", "aggregate"}, {"arguments", {{"pipeline", "[{$nosuchstage: {}}]"}}}},
       "Stage 1 of 'pipeline' is named '$nosuchstage'"},
      {Json{{"name", "create_index"}, {"arguments", {{"keys", "{a: 'up'}"}}}},
       "'keys' gives the field 'a' the value \"up\""},
  };
  Json tool_calls = Json::array();
  for (const auto& [function, refusal] : calls) tool_calls.push_back(Json{{"function", function}});
  ScriptedReply reply = oll::text_reply({});
  // The tool calls go in front of the chunks that text_reply made, with "done" false, so that the
  // stream goes on to its regular end.
  reply.chunks.insert(reply.chunks.begin(),
                      oll::line(Json{{"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", tool_calls}}},
                                     {"done", false}}));
  server_.push(reply);
  // Answers the second request, in which the model has read the errors of its calls.
  server_.push(oll::text_reply({"Nothing ran."}));
  // The turn runs on another thread so that a hang shows as a timeout of the wait below.
  auto turn = std::async(std::launch::async, [&] { return ai_send(app(), std::nullopt, "go", "en", channel(1)); });
  ASSERT_EQ(turn.wait_for(60s), std::future_status::ready) << "a call waits for an approval";
  ASSERT_OK(turn.get());
  std::vector<std::string> outputs;
  for (const auto& e : channel_messages(1)) {
    EXPECT_NE(e["type"], "approval") << e.dump();
    if (e["type"] == "tool" && e["item"]["status"] == "error") outputs.push_back(e["item"]["output"]);
  }
  // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
  // position.
  ASSERT_EQ(outputs.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Only the start is compared, which leaves the advice after it free to change. The errors must
    // arrive in the order of the calls.
    EXPECT_TRUE(outputs[i].starts_with(calls[i].second)) << outputs[i];
  }
}

}  // namespace
}  // namespace mg::ai::testing
