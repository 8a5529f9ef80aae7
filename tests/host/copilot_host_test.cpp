// Copilot turns end to end through the loopback host, the way the page makes
// them: every command of the program behind the host, calls made on the
// page's socket, each turn's "onEvent" channel read from the same socket, and a local server speaking a provider's wire
// format in place of the model.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <set>

#include "ai/ai_state.hpp"
#include "ai/provider_server.hpp"
#include "ai/stand_in_tools.hpp"
#include "ai/tool_calls.hpp"
#include "app_harness.hpp"
#include "core/atomic_file.hpp"
#include "host/bridge.hpp"
#include "host/http_door.hpp"
#include "host/page_socket.hpp"

namespace mg::host {
namespace {

using Json = mg::Json;
using ai::testing::ScriptedReply;
using mg::testing::AppHarness;
using mg::testing::PageSocket;
namespace oll = ai::testing::ollama;
namespace oai = ai::testing::openai;
using namespace std::chrono_literals;

struct PageReply {
  int status = -1;
  Json value;
};

std::vector<std::string> types_of(const std::vector<Json>& messages) {
  std::vector<std::string> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(m["type"].get<std::string>());
  return out;
}

std::vector<std::string> tool_statuses(const std::vector<Json>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (m["type"] == "tool") out.push_back(m["item"]["status"].get<std::string>());
  }
  return out;
}

std::string channel_arg(std::uint64_t id) { return "__CHANNEL__:" + std::to_string(id); }

class CopilotOverHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The provider stand-in writes to sockets that the copilot closes.
    std::signal(SIGPIPE, SIG_IGN);
    const auto& context = AppHarness::context();
    auto bridge = std::make_shared<Bridge>(harness_.dispatcher(), *context.access);
    auto door = HttpDoor::start(HttpDoor::Options{0, {}, 4}, real_clock(), bridge, *context.assets);
    ASSERT_TRUE(door.has_value()) << door.error().to_text();
    door_ = std::move(*door);
    page_ = std::make_unique<PageSocket>(door_->port(), door_->token());
    ASSERT_TRUE(page_->wait_ready());
    ai_state_ = harness_.app().state<ai::AiState>();
    ASSERT_TRUE(ai_state_);
  }
  void TearDown() override {
    server_.release();
    page_.reset();
    if (door_) door_->stop();
  }

  // One call as the page makes it: 200 and its result, or 400 and its
  // rejection.
  PageReply call(const std::string& command, const Json& args) const {
    Json answer = page_->call(command, args.dump());
    if (answer.is_null()) return PageReply{};
    const bool ok = answer.value("ok", false);
    return PageReply{ok ? 200 : 400, ok ? answer.value("value", Json()) : answer["error"]};
  }
  std::future<PageReply> start(const std::string& command, const Json& args) const {
    return std::async(std::launch::async, [this, command, args] { return call(command, args); });
  }
  Json ok(const std::string& command, const Json& args) const {
    PageReply reply = call(command, args);
    EXPECT_EQ(reply.status, 200) << command << ": " << reply.value.dump();
    return reply.value;
  }

  // The settings form as the page saves it, with the provider's address
  // pointed at the stand-in.
  void use_provider(const std::string& provider, const std::string& approval = "ask") {
    Json view = ok("ai_settings", Json::object());
    Json settings{{"provider", provider},
                  {"models", view["models"]},
                  {"openaiBaseUrl", server_.url() + "/v1"},
                  {"ollamaBaseUrl", server_.url()},
                  {"approval", approval},
                  {"mcpEnabled", false},
                  {"mcpPort", view["mcp"].value("port", 0)}};
    ok("ai_save_settings", {{"settings", settings}});
  }

  Json send(std::optional<std::string> chat, const std::string& text, std::uint64_t channel) const {
    return {{"chatId", chat ? Json(*chat) : Json(nullptr)},
            {"text", text},
            {"lang", "en"},
            {"onEvent", channel_arg(channel)}};
  }

  Json wait_type(std::uint64_t channel, const std::string& type) const {
    return page_->wait_channel(channel, [&](const Json& m) { return m["type"] == type; });
  }
  // The channel's messages once it has ended.
  std::vector<Json> ended_channel(std::uint64_t channel) const {
    EXPECT_TRUE(page_->wait_channel_end(channel)) << "channel " << channel << " did not end";
    auto messages = page_->channel(channel);
    EXPECT_EQ(page_->channel_end(channel), messages.size());
    return messages;
  }

  // The provider is a local server reached over the machine's network.
  AppHarness harness_{platform::system_env(), [](ipc::StateRegistry& states) {
                        // The database tools are stood in for by tools that answer from their
                        // target, so that a call can be approved and run without a server_.
                        states.manage<ai::ToolCatalogue>(std::make_shared<ai::testing::TestCatalogue>());
                      }};
  ai::testing::ProviderServer server_;
  std::unique_ptr<HttpDoor> door_;
  std::unique_ptr<PageSocket> page_;
  std::shared_ptr<ai::AiState> ai_state_;
};

TEST_F(CopilotOverHost, StreamedTextArrivesInOrderAndTheChatIsSavedAndListed) {
  ok("vault_create", {{"password", "password1"}, {"remember", false}});
  ok("ai_set_key", {{"provider", "openai"}, {"key", "sk-proj-host-test-key"}});
  use_provider("openai");
  ok("ai_set_view", {{"view", {{"connId", "c1"}, {"connectionName", "Prod"}, {"db", "shop"}, {"coll", "orders"}}}});
  std::vector<std::string> pieces;
  std::string answer;
  for (int i = 0; i < 10000; ++i) {
    pieces.push_back("w" + std::to_string(i) + " ");
    answer += pieces.back();
  }
  server_.push(oai::text_reply(pieces));

  PageReply sent = call("ai_send", send(std::nullopt, "Explain the plan", 1));
  ASSERT_EQ(sent.status, 200) << sent.value.dump();
  std::string id = sent.value.get<std::string>();
  auto messages = ended_channel(1);
  // Pieces that arrive close together may travel in one "text" message; what
  // the page puts together is the whole answer in order.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], (Json{{"type", "chat"}, {"id", id}, {"title", "Explain the plan"}}));
  std::string streamed;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    ASSERT_EQ(messages[i]["type"], "text") << i;
    streamed += messages[i]["text"].get<std::string>();
  }
  EXPECT_EQ(streamed, answer);
  EXPECT_EQ(messages.back(), (Json{{"type", "done"}}));

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-proj-host-test-key");

  Json chats = ok("ai_chats", Json::object());
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0]["id"], id);
  EXPECT_EQ(chats[0]["title"], "Explain the plan");
  EXPECT_EQ(chats[0]["context"], "Prod \u203A shop.orders");
  EXPECT_EQ(
      ok("ai_chat", {{"id", id}}),
      (Json{{"id", id},
            {"title", "Explain the plan"},
            {"items", {{{"kind", "user"}, {"text", "Explain the plan"}}, {{"kind", "assistant"}, {"text", answer}}}}}));
  // The key went to the provider and nowhere else the page can see.
  for (const auto& line : page_->lines()) EXPECT_EQ(line.dump().find("host-test-key"), std::string::npos);
}

TEST_F(CopilotOverHost, AToolCallWaitsForApprovalThenRunsOrIsDenied) {
  use_provider("ollama", "ask");
  std::string conn = ai::testing::open_stand_in_connection(*harness_.state, "Prod");
  ok("ai_set_view", {{"view", {{"connId", conn}, {"connectionName", "Prod"}, {"db", "shop"}, {"coll", "orders"}}}});
  enum class Answer { yes, no, stop };
  std::uint64_t channel = 10;
  for (Answer answer : {Answer::yes, Answer::no, Answer::stop}) {
    SCOPED_TRACE(answer == Answer::yes ? "approved" : answer == Answer::no ? "denied" : "stopped");
    ++channel;
    std::size_t requests_before = server_.requests().size();
    server_.push(oll::tool_reply("find", {{"filter", {{"a", 1}}}}));
    if (answer != Answer::stop) server_.push(oll::text_reply({"Finished."}));
    auto turn = start("ai_send", send(std::nullopt, "find a", channel));
    Json approval = wait_type(channel, "approval");
    ASSERT_TRUE(approval.is_object());
    // The call waits: the item is pending, nothing else has happened.
    auto waiting = page_->channel(channel);
    EXPECT_EQ(types_of(waiting), (std::vector<std::string>{"chat", "tool", "approval"}));
    EXPECT_EQ(waiting[1]["item"]["status"], "pending");
    EXPECT_EQ(approval["toolId"], waiting[1]["item"]["id"]);
    EXPECT_EQ(turn.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(server_.requests().size(), requests_before + 1);

    if (answer == Answer::stop) {
      EXPECT_EQ(ok("ai_stop", {{"chatId", waiting[0]["id"]}}), nullptr);
    } else {
      EXPECT_EQ(ok("ai_approve", {{"requestId", approval["requestId"]}, {"approved", answer == Answer::yes}}), nullptr);
    }
    PageReply reply = turn.get();
    ASSERT_EQ(reply.status, 200) << reply.value.dump();
    auto messages = ended_channel(channel);
    EXPECT_EQ(tool_statuses(messages), answer == Answer::yes ? (std::vector<std::string>{"pending", "running", "done"})
                                                             : (std::vector<std::string>{"pending", "denied"}));
    EXPECT_EQ(messages.back(), (Json{{"type", "done"}}));
    // The answer is consumed: a second one finds nothing to answer.
    EXPECT_EQ(ok("ai_approve", {{"requestId", approval["requestId"]}, {"approved", true}}), nullptr);
    Json items = ok("ai_chat", {{"id", reply.value}})["items"];
    if (answer == Answer::stop) {
      // The turn ended with the call: the model was not asked again.
      EXPECT_EQ(server_.requests().size(), requests_before + 1);
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(items[1]["status"], "denied");
      continue;
    }
    // The model's next request carries the tool's answer.
    ASSERT_EQ(server_.requests().size(), requests_before + 2);
    Json tool_message = server_.requests().back().json()["messages"][3];
    EXPECT_EQ(tool_message["role"], "tool");
    EXPECT_EQ(tool_message["content"], answer == Answer::yes ? "find on " + conn + " shop.orders {\"filter\":{\"a\":1}}"
                                                             : std::string(ai::kDenialText));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1]["status"], answer == Answer::yes ? "done" : "denied");
    EXPECT_EQ(items[2], (Json{{"kind", "assistant"}, {"text", "Finished."}}));
  }
}

TEST_F(CopilotOverHost, StopMidStreamAbortsTheProviderRequestAtOnce) {
  use_provider("ollama");
  // An answer that would take 20 s to stream.
  std::vector<std::string> pieces(1000, "word ");
  ScriptedReply slow = oll::text_reply(pieces);
  slow.gap = 20ms;
  server_.push(slow);
  auto turn = start("ai_send", send(std::nullopt, "long answer please", 2));
  std::string id = wait_type(2, "chat")["id"];
  ASSERT_TRUE(page_->wait_channel_count(2, 3));

  auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("ai_stop", {{"chatId", id}}), nullptr);
  ASSERT_EQ(turn.wait_for(5s), std::future_status::ready);
  PageReply reply = turn.get();
  ASSERT_EQ(reply.status, 200) << reply.value.dump();
  EXPECT_EQ(reply.value, id);
  // The provider saw its client go within moments, long before its answer's end.
  EXPECT_TRUE(mg::testing::wait_until([&] { return !server_.broken().empty(); }, 5s));
  auto broken = server_.broken();
  ASSERT_EQ(broken.size(), 1u) << "the provider request was not aborted";
  EXPECT_LT(broken[0] - stopped_at, 2s);

  auto messages = ended_channel(2);
  auto types = types_of(messages);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "chat");
  EXPECT_EQ(types.back(), "done");
  std::string shown;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    ASSERT_EQ(types[i], "text") << i;
    shown += messages[i]["text"].get<std::string>();
  }
  EXPECT_LT(shown.size(), pieces.size() * 5 / 2);
  // The partial answer is kept as it was shown.
  Json items = ok("ai_chat", {{"id", id}})["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1], (Json{{"kind", "assistant"}, {"text", shown}}));
  EXPECT_EQ(ok("ai_chats", Json::object()).size(), 1u);
}

TEST_F(CopilotOverHost, ACorruptChatFileIsRebuiltFromItsItems) {
  use_provider("ollama");
  const std::string id = "0b7e1c9a-5d3f-4e2a-8c61-1f2e3d4c5b6a";
  std::filesystem::create_directories(ai_state_->chats_dir);
  std::ofstream(ai_state_->chats_dir / (id + ".json"))
      << R"({"id":")" << id
      << R"(","title":"Old talk","created":1,"updated":1,"context":null,"messages":[{"role":"??"},7],)"
         R"("items":[{"kind":"user","text":"A"},{"kind":"assistant","text":"B"}]})";
  EXPECT_EQ(ok("ai_chats", Json::object())[0]["title"], "Old talk");
  server_.push(oll::text_reply({"C"}));

  PageReply reply = call("ai_send", send(id, "next", 3));
  ASSERT_EQ(reply.status, 200) << reply.value.dump();
  EXPECT_EQ(reply.value, id);
  // No "chat" event for a chat that exists.
  EXPECT_EQ(types_of(ended_channel(3)), (std::vector<std::string>{"text", "done"}));
  Json messages = server_.requests().at(0).json()["messages"];
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1], (Json{{"role", "user"}, {"content", "A"}}));
  EXPECT_EQ(messages[2], (Json{{"role", "assistant"}, {"content", "B"}}));
  EXPECT_EQ(messages[3], (Json{{"role", "user"}, {"content", "next"}}));
  EXPECT_EQ(ok("ai_chat", {{"id", id}})["items"].size(), 4u);

  // The next turn reads the history the file holds now.
  server_.push(oll::text_reply({"D"}));
  ASSERT_EQ(call("ai_send", send(id, "again", 4)).status, 200);
  EXPECT_EQ(server_.requests().at(1).json()["messages"].size(), 6u);

  // A file cut short is no chat: the turn is refused with the reader's
  // message, the file is left as it was and the list leaves it out.
  const std::string cut = "0b7e1c9a-5d3f-4e2a-8c61-2f2e3d4c5b6a";
  const std::string cut_text = R"({"id":")" + cut + R"(","title":"Cut","created":1,"upd)";
  std::ofstream(ai_state_->chats_dir / (cut + ".json")) << cut_text;
  PageReply unreadable = call("ai_send", send(cut, "q", 7));
  EXPECT_EQ(unreadable.status, 400);
  EXPECT_EQ(unreadable.value["code"], "other") << unreadable.value.dump();
  EXPECT_TRUE(unreadable.value["detail"].is_string()) << unreadable.value.dump();
  auto kept = read_file_bytes(ai_state_->chats_dir / (cut + ".json"), 1 << 20, mg::system_file_ops());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, cut_text);
  EXPECT_EQ(ok("ai_chats", Json::object()).size(), 1u);

  // A chat that does not exist, and a chat id that is not one.
  PageReply missing = call("ai_send", send("0b7e1c9a-5d3f-4e2a-8c61-000000000000", "q", 5));
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.value["code"], "ai.chatNotFound");
  PageReply invalid = call("ai_send", send("../settings", "q", 8));
  EXPECT_EQ(invalid.status, 400);
  EXPECT_TRUE(invalid.value.is_string()) << invalid.value.dump();
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(CopilotOverHost, TwoTurnsOnTwoChatsRunAtOnce) {
  use_provider("ollama");
  // Each answer stops halfway until both turns have shown their first part.
  for (const char* who : {"one", "two"}) {
    ScriptedReply r = oll::text_reply({std::string(who) + "-a ", std::string(who) + "-b"});
    r.hold_at = 1;
    server_.push(r);
  }
  auto first = start("ai_send", send(std::nullopt, "first", 7));
  auto second = start("ai_send", send(std::nullopt, "second", 8));
  wait_type(7, "text");
  wait_type(8, "text");
  server_.release();
  PageReply a = first.get();
  PageReply b = second.get();
  ASSERT_EQ(a.status, 200) << a.value.dump();
  ASSERT_EQ(b.status, 200) << b.value.dump();
  EXPECT_NE(a.value, b.value);

  // Each chat holds its own question and the answer its channel showed,
  // whichever of the two requests the provider served it with.
  std::set<std::string> answers;
  for (auto [channel, question] : {std::pair{7u, "first"}, {8u, "second"}}) {
    auto messages = ended_channel(channel);
    ASSERT_EQ(types_of(messages), (std::vector<std::string>{"chat", "text", "text", "done"})) << channel;
    std::string answer = messages[1]["text"].get<std::string>() + messages[2]["text"].get<std::string>();
    answers.insert(answer);
    EXPECT_EQ(ok("ai_chat", {{"id", messages[0]["id"]}})["items"],
              (Json{{{"kind", "user"}, {"text", question}}, {{"kind", "assistant"}, {"text", answer}}}));
  }
  EXPECT_EQ(answers, (std::set<std::string>{"one-a one-b", "two-a two-b"}));
  EXPECT_EQ(ok("ai_chats", Json::object()).size(), 2u);
}

}  // namespace
}  // namespace mg::host
