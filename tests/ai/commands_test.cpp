#include "ai/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "ai/copilot_fixture.hpp"
#include "ipc/dispatcher.hpp"

namespace mg::ai {
namespace {

using testing::Json;
namespace oll = testing::ollama;

// The commands as the interface calls them: arguments by name, a channel for
// the turn, one reply per call.
class AiCommands : public testing::CopilotFixture {
 protected:
  Result<Json> call(const std::string& name, Json args) {
    auto table = std::make_shared<ipc::CommandTable>();
    register_ai_commands(*table);
    ipc::Dispatcher dispatcher(table, app());
    std::promise<ipc::Reply> reply;
    dispatcher.dispatch(ipc::Call{name, ipc::Payload{std::move(args)}, page_,
                                  ipc::Responder([&](ipc::Reply r) { reply.set_value(std::move(r)); })});
    auto r = reply.get_future().get();
    if (r) return *r;
    if (r.error().is_text()) return fail(other_error(r.error().message()));
    return fail(AppError::from_json(r.error().value()));
  }
};

TEST_F(AiCommands, TurnThroughTheDispatcher) {
  use_provider(ProviderKind::ollama);
  server_.push(oll::text_reply({"an", "swer"}));
  auto id = call("ai_send", Json{{"chatId", nullptr}, {"text", "hi"}, {"onEvent", "__CHANNEL__:9"}});
  ASSERT_OK(id);
  EXPECT_EQ(event_kinds(9), (std::vector<std::string>{"chat", "text", "done"}));
  EXPECT_EQ(streamed_text(9), "answer");
  // The stream ends with the channel's end marker.
  EXPECT_EQ(page_->messages().back().second["end"], true);
  auto chats = call("ai_chats", Json::object());
  ASSERT_OK(chats);
  ASSERT_EQ(chats->size(), 1u);
  EXPECT_EQ((*chats)[0]["items"], 2);
  std::string upper = id->get<std::string>();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto chat = call("ai_chat", Json{{"id", upper}});
  ASSERT_OK(chat);
  EXPECT_EQ(chat->dump(),
            R"({"id":")" + id->get<std::string>() +
                R"(","title":"hi","items":[{"kind":"user","text":"hi"},{"kind":"assistant","text":"answer"}]})");
  ASSERT_OK(call("ai_delete_chat", Json{{"id", *id}}));
  EXPECT_ERROR(call("ai_chat", Json{{"id", *id}}), "ai.chatNotFound");
}

TEST_F(AiCommands, ArgumentsAreCheckedBeforeTheCommandRuns) {
  struct Case {
    const char* name;
    Json args;
  };
  const Case cases[] = {
      {"ai_chat", Json{{"id", "../../etc/passwd"}}},
      {"ai_send", Json{{"chatId", "not-a-uuid"}, {"text", "x"}, {"onEvent", "__CHANNEL__:1"}}},
      {"ai_approve", Json{{"requestId", "x"}, {"approved", true}}},
      {"ai_set_key", Json{{"provider", "mistral"}, {"key", "k"}}},
      {"ai_save_settings", Json{{"settings", Json{{"provider", "openai"}}}}},
      {"ai_set_view", Json::object()},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().detail().value_or("").find("invalid args"), std::string::npos) << c.name;
  }
  ASSERT_OK(call("ai_set_view", Json{{"view", Json::array({1, 2})}}));
  EXPECT_EQ(ai_->view.with([](const Json& v) { return v; }), Json::array({1, 2}));
  ASSERT_OK(call("ai_approve", Json{{"requestId", "0b7e1c9a-5d3f-4e2a-8c61-000000000000"}, {"approved", true}}));
  ASSERT_OK(call("ai_stop", Json{{"chatId", "0b7e1c9a-5d3f-4e2a-8c61-000000000000"}}));
  auto view = call("ai_settings", Json::object());
  ASSERT_OK(view);
  EXPECT_FALSE(view->contains("anthropicBaseUrl"));
  EXPECT_EQ((*view)["keysSaved"], Json::parse(R"({"anthropic":false,"openai":false})"));
}

}  // namespace
}  // namespace mg::ai
