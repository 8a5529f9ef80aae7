// The copilot's commands as the interface calls them: through the
// application harness, on the program's command table, arguments by name, a
// channel for the turn, one reply per call held to its row's type, every
// event held to its declared payload.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <future>

#include "ai/ai_events.hpp"
#include "ai/chat_store.hpp"
#include "ai/copilot_fixture.hpp"
#include "ai/tool_calls.hpp"
#include "ai/user_view.hpp"
#include "ipc/json_text.hpp"

namespace mg::ai {
namespace {

using testing::Json;
namespace oll = testing::ollama;

class AiCommands : public testing::CopilotFixture {
 protected:
  // The reply as the dispatcher gives it (JSON text parts stay text), or
  // the error; a rejection's text as an "other" error. The page is the
  // fixture's unless another is given.
  Result<Json> call(const std::string& name, const Json& args, std::shared_ptr<ipc::Page> page = nullptr) {
    auto r = harness().call(name, args, page ? std::move(page) : page_);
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
  // The items go as JSON text written item by item; the reply's text is
  // what the page receives.
  EXPECT_EQ(ipc::json_text(*chat),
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
  EXPECT_EQ(page_view_snapshot(*ai_, page_.get()), Json::array({1, 2}));
  ASSERT_OK(call("ai_approve", Json{{"requestId", "0b7e1c9a-5d3f-4e2a-8c61-000000000000"}, {"approved", true}}));
  ASSERT_OK(call("ai_stop", Json{{"chatId", "0b7e1c9a-5d3f-4e2a-8c61-000000000000"}}));
  auto view = call("ai_settings", Json::object());
  ASSERT_OK(view);
  EXPECT_FALSE(view->contains("anthropicBaseUrl"));
  EXPECT_EQ((*view)["keysSaved"], Json::parse(R"({"anthropic":false,"openai":false})"));
  // The whole view, its members in the order they are written.
  const Settings s = settings_snapshot(*ai_);
  const Json mcp = {
      {"enabled", s.mcp_enabled}, {"port", s.mcp_port}, {"token", s.mcp_token}, {"running", false}, {"error", nullptr}};
  const Json models = {{"anthropic", s.models.anthropic}, {"openai", s.models.openai}, {"ollama", s.models.ollama}};
  EXPECT_EQ(view->dump(), Json({{"provider", provider_text(s.provider)},
                                {"models", models},
                                {"openaiBaseUrl", s.openai_base_url},
                                {"ollamaBaseUrl", s.ollama_base_url},
                                {"approval", approval_text(s.approval)},
                                {"keysSaved", {{"anthropic", false}, {"openai", false}}},
                                {"mcp", mcp}})
                              .dump());
}

// Each argument is read by its record, with the dispatcher's texts:
// the settings form as a record, the provider as one of three texts, a key
// as an optional text, ids as UUIDs, the turn's channel.
TEST_F(AiCommands, RefusedArgumentsNameTheirKeyAndWhatWasExpected) {
  const Json settings = Json::parse(R"({"provider":"openai","models":{"anthropic":"a","openai":"o","ollama":"l"},
      "openaiBaseUrl":"","ollamaBaseUrl":"","approval":"ask","mcpEnabled":false,"mcpPort":47822})");
  Json big_port = settings;
  big_port["mcpPort"] = 70000;
  struct Case {
    const char* name;
    Json args;
    std::string detail;
  };
  const Case cases[] = {
      {"ai_set_key", Json{{"provider", "mistral"}},
       "invalid args `provider` for command `ai_set_key`: unknown variant `mistral`, expected one of `anthropic`, "
       "`openai`, `ollama`"},
      {"ai_set_key", Json{{"key", "k"}},
       "invalid args `provider` for command `ai_set_key`: command ai_set_key missing required key provider"},
      {"ai_set_key", Json{{"provider", "openai"}, {"key", 5}},
       "invalid args `key` for command `ai_set_key`: invalid type: integer `5`, expected a string"},
      {"ai_save_settings", Json{{"settings", "x"}},
       "invalid args `settings` for command `ai_save_settings`: invalid type: string \"x\", expected struct "
       "SettingsInput"},
      {"ai_save_settings", Json{{"settings", Json{{"provider", "openai"}}}},
       "invalid args `settings` for command `ai_save_settings`: missing field `models`"},
      {"ai_test", Json{{"settings", big_port}},
       "invalid args `settings` for command `ai_test`: invalid value: integer `70000`, expected u16"},
      {"ai_test", Json{{"settings", settings}, {"apiKey", true}},
       "invalid args `apiKey` for command `ai_test`: invalid type: boolean `true`, expected a string"},
      {"ai_send", Json{{"text", "x"}, {"onEvent", "channel-1"}},
       "invalid channel value `channel-1`, expected a string in the `__CHANNEL__:ID` format"},
      {"ai_send", Json{{"chatId", nullptr}, {"onEvent", "__CHANNEL__:1"}},
       "invalid args `text` for command `ai_send`: command ai_send missing required key text"},
      {"ai_approve", Json{{"requestId", "0b7e1c9a-5d3f-4e2a-8c61-000000000000"}, {"approved", "yes"}},
       "invalid args `approved` for command `ai_approve`: invalid type: string \"yes\", expected a boolean"},
      {"ai_set_view", Json{{"view", nullptr}, {"used", 1}},
       "invalid args `used` for command `ai_set_view`: invalid type: integer `1`, expected a boolean"},
      {"ai_stop", Json::object(),
       "invalid args `chatId` for command `ai_stop`: command ai_stop missing required key chatId"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().detail().value_or(r.error().code()), c.detail) << c.name << " " << c.args.dump();
  }
  // An id in another of its text forms is read as the same id.
  auto id = call("ai_chat", Json{{"id", "{0B7E1C9A-5D3F-4E2A-8C61-000000000000}"}});
  EXPECT_ERROR(id, "ai.chatNotFound");
}

// One model answer (Ollama's form) that calls the tools `calls` ({name,
// arguments} each).
testing::ScriptedReply ollama_calls(const Json& calls) {
  testing::ScriptedReply reply = oll::text_reply({});
  Json line = Json::parse(R"({"message":{"role":"assistant","content":"","tool_calls":[]},"done":false})");
  for (const auto& c : calls) line["message"]["tool_calls"].push_back(Json{{"function", c}});
  reply.chunks.insert(reply.chunks.begin(), oll::line(line));
  return reply;
}

std::string system_of(const testing::RecordedRequest& request) {
  return request.json()["messages"][0]["content"].get<std::string>();
}

// Two pages of one program side by side: each reports its own screen; a
// turn sees the screen of the page that sent it, whichever page reported
// last; the MCP side sees the page the user used last.
TEST_F(AiCommands, EachPageHasItsOwnScreen) {
  use_provider(ProviderKind::ollama);
  use_test_tools();
  std::string prod = open_connection("Prod");
  std::string stage = open_connection("Stage");
  auto other = std::make_shared<mg::testing::RecordingPage>();
  const Json orders{{"connId", prod}, {"connectionName", "Prod"}, {"db", "shop"}, {"coll", "orders"}};
  const Json performance{{"connId", stage}, {"connectionName", "Stage"}, {"screen", "Performance"}};
  ASSERT_OK(call("ai_set_view", Json{{"view", orders}, {"used", true}}));
  ASSERT_OK(call("ai_set_view", Json{{"view", performance}}, other));
  // The other page's monitor ticks while the user works on the first.
  ASSERT_OK(call("ai_set_view", Json{{"view", performance}, {"used", false}}, other));
  EXPECT_EQ(page_view_snapshot(*ai_, other.get()), performance);

  // The model looks at the screen and writes to the other page's connection.
  server_.push(
      ollama_calls(Json::array({Json{{"name", "get_user_view"}, {"arguments", Json::object()}},
                                Json{{"name", "insert_documents"}, {"arguments", Json{{"connection_id", stage}}}}})));
  server_.push(oll::text_reply({"Done."}));
  auto turn = std::async(std::launch::async, [&] {
    return call("ai_send", Json{{"chatId", nullptr}, {"text", "look"}, {"onEvent", "__CHANNEL__:30"}});
  });
  Json approval = wait_for(30, "approval");
  ASSERT_TRUE(approval.is_object());
  EXPECT_EQ(approval["call"]["connection"]["name"], "Stage");
  EXPECT_EQ(approval["call"]["onScreen"], false) << "Stage is on the other page's screen, not on this one";
  ai_approve(*ai_, approval["requestId"], false);
  auto id = turn.get();
  ASSERT_OK(id);
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(system_of(requests[0]).find("the collection shop.orders on connection \"Prod\""), std::string::npos);
  Json seen = Json::parse(requests[1].json()["messages"][3]["content"].get<std::string>());
  EXPECT_EQ(seen, orders);
  EXPECT_EQ(list_chats(ai_->chats_dir, system_file_ops()).at(0).context, "Prod \u203A shop.orders");
  // The user sent from the first page: it is the one in use.
  EXPECT_EQ(user_view_snapshot(*ai_), orders);

  // A page with no connection stores its chat with its own (empty) context.
  auto empty = std::make_shared<mg::testing::RecordingPage>();
  const Json connect{{"screen", "Connection screen"}, {"connId", nullptr}, {"connectionName", nullptr}};
  ASSERT_OK(call("ai_set_view", Json{{"view", connect}, {"used", true}}, empty));
  ASSERT_OK(call("ai_set_view", Json{{"view", performance}, {"used", false}}, other));
  server_.push(oll::text_reply({"Hello."}));
  auto second = call("ai_send", Json{{"chatId", nullptr}, {"text", "hello"}, {"onEvent", "__CHANNEL__:31"}}, empty);
  ASSERT_OK(second);
  for (const auto& head : list_chats(ai_->chats_dir, system_file_ops())) {
    if (head.id == second->get<std::string>()) {
      EXPECT_EQ(head.context, std::nullopt);
    }
  }
  EXPECT_NE(system_of(server_.requests().back()).find("No database screen is in focus"), std::string::npos);
  EXPECT_EQ(user_view_snapshot(*ai_), connect);

  // A live tick does not make a page the one in use; the user's key does.
  ASSERT_OK(call("ai_set_view", Json{{"view", performance}, {"used", false}}, other));
  EXPECT_EQ(user_view_snapshot(*ai_), connect);
  ASSERT_OK(call("ai_set_view", Json{{"view", performance}, {"used", true}}, other));
  EXPECT_EQ(user_view_snapshot(*ai_), performance);
  // A page that has gone no longer counts.
  other.reset();
  EXPECT_EQ(user_view_snapshot(*ai_), connect);
}

// One turn, one screen: the prompt of every request and the tools see the
// screen taken when the turn started, even when the user moves on during it.
TEST_F(AiCommands, ATurnKeepsTheScreenItStartedWith) {
  use_provider(ProviderKind::ollama);
  use_test_tools();
  ai_->settings.with([](Settings& s) { s.approval = ApprovalMode::automatic; });
  std::string conn = open_connection("Local");
  const Json first{{"connId", conn}, {"connectionName", "Local"}, {"db", "tooldb"}, {"coll", "c30"}};
  const Json later{{"connId", conn}, {"connectionName", "Local"}, {"db", "otherdb"}, {"coll", "people"}};
  ASSERT_OK(call("ai_set_view", Json{{"view", first}, {"used", true}}));
  auto reply = ollama_calls(Json::array({Json{{"name", "insert_documents"}, {"arguments", Json::object()}}}));
  reply.hold_at = 0;
  server_.push(reply);
  server_.push(oll::text_reply({"Inserted."}));
  auto turn = std::async(std::launch::async, [&] {
    return call("ai_send", Json{{"chatId", nullptr}, {"text", "insert"}, {"onEvent", "__CHANNEL__:32"}});
  });
  ASSERT_TRUE(mg::testing::wait_until([&] { return server_.requests().size() == 1; }));
  // The user moves to another collection while the first answer streams.
  ASSERT_OK(call("ai_set_view", Json{{"view", later}, {"used", true}}));
  server_.release();
  ASSERT_OK(turn.get());
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(system_of(requests[1]), system_of(requests[0]));
  EXPECT_NE(system_of(requests[1]).find("tooldb.c30"), std::string::npos);
  EXPECT_EQ(system_of(requests[1]).find("otherdb"), std::string::npos);
  EXPECT_EQ(requests[1].json()["messages"][3]["content"], "insert_documents on " + conn + " tooldb.c30 {}");
}

// The copilot's application is the harness's: an event it emits outside
// the payload its subsystem declares fails the test, and the status a
// settings change sends through the dispatcher keeps to its declaration.
TEST_F(AiCommands, EventsAreHeldToTheirDeclaredPayloads) {
  ipc::EventSink& events = app().events();
  Json stray = Json(json_sample(std::type_identity<AgentApproval>{}));
  stray["requestId"] = 7;
  EXPECT_NONFATAL_FAILURE(events.emit("agent-approval", stray),
                          "event agent-approval emitted outside its declared payload: $.requestId: expected string");
  EXPECT_NONFATAL_FAILURE(events.emit("ai-unknown", Json::object()), "no subsystem declares the event");

  auto listener = std::make_shared<mg::testing::RecordingPage>();
  events.listen("mcp-status", listener, 1);
  const Json settings = Json::parse(R"({"provider":"openai","models":{"anthropic":"a","openai":"o","ollama":"l"},
      "openaiBaseUrl":"","ollamaBaseUrl":"","approval":"ask","mcpEnabled":false,"mcpPort":47823})");
  ASSERT_OK(call("ai_save_settings", Json{{"settings", settings}}));
  std::vector<Json> statuses;
  for (const auto& [callback, message] : listener->messages()) {
    if (message["event"] == "mcp-status") statuses.push_back(message["payload"]);
  }
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(mg::testing::AppHarness::event_faults("mcp-status", statuses[0]), std::vector<std::string>{});
  EXPECT_EQ(statuses[0]["port"], 47823) << statuses[0].dump();
  EXPECT_EQ(statuses[0]["running"], false) << statuses[0].dump();
}

}  // namespace
}  // namespace mg::ai
