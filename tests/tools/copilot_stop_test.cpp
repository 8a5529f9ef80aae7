// Stopping a copilot turn while a database tool waits for its server: the
// turn ends at once, the call ends as denied, and the next send to
// the chat does not wait for the abandoned call either.

#include <gtest/gtest.h>

#include <future>

#include "ai/chat_store.hpp"
#include "ai/copilot_fixture.hpp"
#include "ai/copilot_turn.hpp"
#include "ai/tool_calls.hpp"
#include "ai/user_view.hpp"
#include "tools/database_tools.hpp"
#include "tools/silent_server.hpp"
#include "tools/tool_error.hpp"

namespace mg::ai::testing {
namespace {

namespace oll = testing::ollama;

class CopilotStop : public CopilotFixture {};

TEST_F(CopilotStop, StopEndsAToolCallThatWaitsForItsServer) {
  use_provider(ProviderKind::ollama);
  use_tools(tools::make_database_tools(std::make_shared<tools::ToolWork>()));
  ai_->settings.with([](Settings& s) { s.approval = ApprovalMode::automatic; });
  tools::testing::SilentServer server;
  std::string uri = "mongodb://127.0.0.1:" + std::to_string(server.port()) +
                    "/?serverSelectionTimeoutMS=120000&connectTimeoutMS=120000&socketTimeoutMS=120000";
  auto client = mongo::Client::create(uri);
  ASSERT_TRUE(client.has_value());
  app_state_->connections.write()->emplace("slow", state::ConnectionEntry{"Slow", SecretString(uri), *client});
  set_user_view(*ai_, Json{{"connId", "slow"}, {"connectionName", "Slow"}, {"db", "shop"}, {"coll", "orders"}});

  ScriptedReply call = oll::text_reply({});
  call.chunks.insert(call.chunks.begin(), oll::line(Json::parse(R"({"message":{"role":"assistant","content":"",
                       "tool_calls":[{"function":{"name":"find","arguments":{"filter":"{}"}}}]},"done":false})")));
  server_.push(call);
  auto turn = std::async(std::launch::async, [&] { return ai_send(app(), std::nullopt, "find", "en", channel(1)); });
  std::string chat_id = wait_for(1, "chat")["id"];
  // The call runs: the find waits for a server that never answers.
  EXPECT_TRUE(mg::testing::wait_until([&] {
    bool running = false;
    for (const auto& e : channel_messages(1))
      running = running || (e["type"] == "tool" && e["item"]["status"] == "running");
    return running;
  }));
  ai_stop(*ai_, chat_id);
  ASSERT_EQ(turn.wait_for(30s), std::future_status::ready) << "the stopped turn still waits for its tool call";
  ASSERT_OK(turn.get());
  auto chat = load_chat(ai_->chats_dir, chat_id, system_file_ops());
  ASSERT_OK(chat);
  const auto& item = std::get<ToolItem>(chat->items.at(1));
  // Stopped while it ran: denied, without output, announced once.
  EXPECT_EQ(item.status, ToolStatus::denied);
  EXPECT_EQ(item.output, std::nullopt);
  int denied = 0;
  for (const auto& e : channel_messages(1)) denied += e["type"] == "tool" && e["item"]["status"] == "denied" ? 1 : 0;
  EXPECT_EQ(denied, 1);

  // A second send to the chat is answered without waiting for the server.
  server_.push(oll::text_reply({"Here."}));
  auto second = std::async(std::launch::async, [&] { return ai_send(app(), chat_id, "again", "en", channel(2)); });
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  ASSERT_OK(second.get());
  EXPECT_EQ(event_types(2).back(), "done");
}

}  // namespace
}  // namespace mg::ai::testing
