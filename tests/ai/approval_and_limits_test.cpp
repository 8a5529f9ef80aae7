// What the user approves is what runs, and what a hostile or broken
// provider answer cannot do: the approval carries the whole call and its
// fixed target; deeply nested arguments fail the call, not the process; an
// endless answer ends the turn; secrets echoed in error texts are cut; a key
// is never offered over plain http to another machine, and the user is told
// why.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ai/agent/wire.hpp"
#include "ai/chat_store.hpp"
#include "ai/connectivity.hpp"
#include "ai/copilot_fixture.hpp"
#include "ai/copilot_turn.hpp"
#include "ai/tool_calls.hpp"
#include "ai/user_view.hpp"

namespace mg::ai::testing {
namespace {

namespace oai = testing::openai;
namespace oll = testing::ollama;

// These tests drive the copilot against a scripted server: replies are queued with push and used
// in order, so a turn with one tool call needs two, the call and the closing answer. Events are
// read back by channel number, and the last request the server received shows what the model was
// told: its messages[2] is the assistant's call and messages[3] the tool's result. Where a call
// waits for an approval, it runs on a second thread so that the test can read the approval and
// answer it. The remaining tests call the approval details, the provider check or the wire helpers
// directly, without a turn.
class ApprovalAndLimits : public CopilotFixture {};

// One chat-completions answer that calls `tool` with `arguments` (a JSON
// text, sent as the API sends it: a string).
ScriptedReply openai_tool_call(const std::string& tool, const std::string& arguments) {
  ScriptedReply r;
  r.chunks.push_back(oai::chunk({{"role", "assistant"}, {"content", nullptr}}));
  r.chunks.push_back(
      oai::chunk({{"tool_calls", Json::array({{{"index", 0},
                                               {"id", "call_1"},
                                               {"type", "function"},
                                               {"function", {{"name", tool}, {"arguments", arguments}}}}})}}));
  // The finishing event and the end marker travel in one chunk, so the reader has to take two
  // events out of a single piece.
  r.chunks.push_back(oai::chunk(Json::object(), "tool_calls") + sse_data("[DONE]"));
  return r;
}

// Comparing the result with a list checks the order of the keys as well as their names, and also
// that no further key is present.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Gives balanced brackets, so nested(2) is "[[]]". Building it as text keeps the test from making
// the deep tree itself.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(ApprovalAndLimits, ApprovalCarriesTheWholeCallAndItsTarget) {
  use_provider(ProviderKind::openai);
  store_key(ProviderKind::openai, "sk-openai-key");
  use_test_tools();
  std::string prod = open_connection("Prod");
  std::string stage = open_connection("Stage");
  // The view points at Prod while the arguments below name Stage. That difference is what makes
  // onScreen false and rules out the view's collection.
  set_user_view(*ai_, Json{{"connId", prod}, {"connectionName", "Prod"}, {"db", "shop"}, {"coll", "orders"}});
  // A filter far past any one-line summary, and a write aimed at another
  // connection than the one on screen.
  const std::string padding(600, 'x');
  // No collection is given, so the approval has to show that gap instead of filling it from the
  // view.
  Json arguments{{"connection_id", stage},
                 {"database", "billing"},
                 {"filter", {{"note", padding}}},
                 {"options", {{"ordered", false}}}};
  server_.push(openai_tool_call("insert_documents", arguments.dump()));
  server_.push(oai::text_reply({"Done."}));
  // The turn does not finish until the approval is answered, so it needs a thread of its own while
  // this one waits for the event and approves.
  auto turn = std::async(std::launch::async, [&] { return ai_send(app(), std::nullopt, "go", "en", channel(3)); });
  Json approval = wait_for(3, "approval");
  ASSERT_TRUE(approval.is_object());
  ASSERT_TRUE(approval.contains("call")) << approval.dump();
  const Json& call = approval["call"];
  EXPECT_EQ(keys_of(call),
            (std::vector<std::string>{"tool", "connection", "onScreen", "database", "collection", "arguments"}));
  EXPECT_EQ(call["tool"], "insert_documents");
  EXPECT_EQ(call["connection"], (Json{{"id", stage}, {"name", "Stage"}, {"host", "127.0.0.1:9"}}));
  EXPECT_EQ(call["onScreen"], false);
  EXPECT_EQ(call["database"], "billing");
  // The view's collection belongs to another connection: none.
  EXPECT_EQ(call["collection"], nullptr);
  // Of the four arguments, two become rows. connection_id and database are left out because the
  // approval already shows them in fields of their own.
  Json expected_rows = Json::array();
  expected_rows.push_back({{"name", "filter"}, {"value", to_pretty_json(arguments["filter"])}});
  expected_rows.push_back({{"name", "options"}, {"value", to_pretty_json(arguments["options"])}});
  EXPECT_EQ(call["arguments"], expected_rows);

  // The user moves to the other connection while the card waits: the call
  // still runs where the card said.
  set_user_view(*ai_, Json{{"connId", prod}, {"connectionName", "Prod"}, {"db", "other"}, {"coll", "place"}});
  ai_approve(*ai_, approval["requestId"], true);
  // Joining the turn first means the second request, the one that carries the tool's result, has
  // been recorded before it is read below.
  ASSERT_OK(turn.get());
  Json tool_message = server_.requests().back().json()["messages"][3];
  // A search with rfind from position 0 tests for a prefix. The test tool's answer names the
  // target it ran on, and the "-" after "billing." stands for the absent collection, so neither
  // "orders" nor "place" slipped in from a view.
  EXPECT_EQ(tool_message["content"].get<std::string>().rfind("insert_documents on " + stage + " billing.- ", 0), 0U)
      << tool_message.dump();
}

// A catalogue's rows become the approval's typed arguments: what a row of
// another form holds is shown as its JSON text or left out, never passed on
// as something the approval card does not read.
TEST(ApprovalCallArguments, TheCataloguesRowsAreReadIntoTheCallsArguments) {
  // A catalogue reduced to the one answer under test: call_details returns whatever rows the
  // current case has set, and the other members return empty results.
  struct Rows final : ToolCatalogue {
    Json rows;
    std::vector<ToolDefinition> definitions() const override { return {}; }
    Status validate(std::string_view, const Json&, const CancelToken&) const override { return {}; }
    Result<std::string> execute(std::string_view, const Json&, const std::shared_ptr<mongo::Client>&, const ToolTarget&,
                                const ipc::AppHandle&, const CancelToken&) const override {
      return std::string();
    }
    std::string summary(std::string_view, const Json&, const Json&) const override { return {}; }
    Json call_details(std::string_view, const Json&) const override { return rows; }
  };
  struct Case {
    const char* what;
    const char* rows;
    const char* arguments;
  };
  // A text value stays as it is, while any other value becomes its compact JSON text: 5 gives "5"
  // and {"a": -1} gives {"a":-1}. A missing or null name or value becomes an empty text. A count
  // survives only as a non-negative whole number, so -1, 1.5 and "3" are dropped but their rows
  // stay. Entries that are not objects vanish, and a result that is no list gives no rows.
  const Case cases[] = {
      {"rows as written",
       R"([{"name": "filter", "value": "{a: 1}"}, {"name": "documents", "value": "[…]", "count": 2}])",
       R"([{"name": "filter", "value": "{a: 1}"}, {"name": "documents", "value": "[…]", "count": 2}])"},
      {"a value that is no text", R"([{"name": "limit", "value": 5}, {"name": "sort", "value": {"a": -1}}])",
       R"([{"name": "limit", "value": "5"}, {"name": "sort", "value": "{\"a\":-1}"}])"},
      {"missing and null texts", R"([{"value": "x"}, {"name": null}])",
       R"([{"name": "", "value": "x"}, {"name": "", "value": ""}])"},
      {"counts that are no whole number", R"([{"name": "a", "value": "", "count": -1}, {"name": "b", "value": "",
       "count": 1.5}, {"name": "c", "value": "", "count": "3"}])",
       R"([{"name": "a", "value": ""}, {"name": "b", "value": ""}, {"name": "c", "value": ""}])"},
      {"rows that are not objects", R"(["documents", null, [1]])", "[]"},
      {"no list of rows", R"({"name": "filter", "value": "{}"})", "[]"},
  };
  Rows catalogue;
  const std::expected<ToolTarget, std::string> target = ToolTarget{"conn", "shop", "orders"};
  for (const Case& c : cases) {
    catalogue.rows = Json::parse(c.rows);
    const Json details = approval_details(nullptr, catalogue, ToolCall{"id", "find", Json::object()}, target, nullptr);
    // Both sides are compared as parsed JSON, so the spacing and line breaks in the case texts do
    // not matter.
    EXPECT_EQ(details["arguments"], Json::parse(c.arguments)) << c.what;
  }
}

TEST_F(ApprovalAndLimits, ToolCallsTargetTheViewOfTheTurnsStart) {
  use_provider(ProviderKind::ollama);
  use_test_tools();
  // With automatic approval the call runs without a question, so this test only has to control
  // when the answer arrives.
  ai_->settings.with([](Settings& s) { s.approval = ApprovalMode::automatic; });
  std::string conn = open_connection("Prod");
  set_user_view(*ai_, Json{{"connId", conn}, {"connectionName", "Prod"}, {"db", "shop"}, {"coll", "orders"}});
  // The model's answer comes only after the user moved to another tab.
  ScriptedReply call = oll::text_reply({});
  // The call goes in front of the lines that end the reply. Its arguments are empty, so database
  // and collection can come only from a view.
  call.chunks.insert(call.chunks.begin(), oll::line(Json::parse(R"({"message":{"role":"assistant","content":"",
                       "tool_calls":[{"function":{"name":"find","arguments":{}}}]},"done":false})")));
  // The server holds the reply at its first chunk until release is called, which leaves a gap in
  // which the view can change.
  call.hold_at = 0;
  server_.push(call);
  server_.push(oll::text_reply({"Ok."}));
  auto turn = std::async(std::launch::async, [&] { return ai_send(app(), std::nullopt, "go", "en", channel(9)); });
  // A request at the server proves that the turn has started. Changing the view before that could
  // let the turn begin with the second view, and the test would then prove nothing.
  EXPECT_TRUE(mg::testing::wait_until([&] { return !server_.requests().empty(); }));
  set_user_view(*ai_, Json{{"connId", conn}, {"connectionName", "Prod"}, {"db", "hr"}, {"coll", "salaries"}});
  server_.release();
  ASSERT_OK(turn.get());
  EXPECT_EQ(server_.requests().back().json()["messages"][3]["content"], "find on " + conn + " shop.orders {}");
}

TEST_F(ApprovalAndLimits, AnAgentsApprovalCarriesTheWholeCallToo) {
  use_test_tools();
  std::string prod = open_connection("Prod");
  set_user_view(*ai_, Json{{"connId", prod}, {"connectionName", "Prod"}, {"db", "shop"}, {"coll", "orders"}});
  // The page listens before the call starts; otherwise the event could be sent before anyone hears
  // it.
  app().events().listen("agent-approval", page_, 1);
  ToolItem item{"mcp-1", "insert_documents", "", ToolStatus::pending, std::nullopt, ToolSource::mcp};
  auto result = std::async(std::launch::async, [&] {
    // The arguments name no connection, database or collection, so the Prod and orders expected
    // below are taken from the user's view.
    return run_tool_call(
        app(), ToolCall{item.id, item.tool, Json{{"documents", "[{a: 1}]"}}}, item, [](const ToolItem&) {}, nullptr,
        std::nullopt);
  });
  Json payload;
  // The event is sent from the other thread, so the page's messages are polled until one of that
  // name shows up.
  ASSERT_TRUE(mg::testing::wait_until([&] {
    for (const auto& [callback, message] : page_->messages()) {
      if (message["event"] == "agent-approval") payload = message["payload"];
    }
    return !payload.is_null();
  }));
  ASSERT_TRUE(payload.is_object());
  EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"requestId", "item", "call"}));
  EXPECT_EQ(payload["call"]["connection"]["name"], "Prod");
  EXPECT_EQ(payload["call"]["onScreen"], true);
  EXPECT_EQ(payload["call"]["collection"], "orders");
  // The argument is already a text, so it is shown without JSON quotes around it.
  EXPECT_EQ(payload["call"]["arguments"], Json::parse(R"([{"name": "documents", "value": "[{a: 1}]"}])"));
  // The refusal is also what lets the waiting call return; its result is then the denial text
  // instead of a tool's output.
  ai_approve(*ai_, payload["requestId"], false);
  EXPECT_EQ(result.get().text, kDenialText);
}

// The approval wait runs on the Env's clock, which the test steps: the call
// is refused once the whole wait has passed on it, not a moment before.
class ApprovalOnAManualClock : public ApprovalAndLimits {
 protected:
  // googletest runs the constructor before SetUp, so the manual clock is already in place when
  // SetUp begins.
  ApprovalOnAManualClock() : manual_(std::make_shared<ManualClock>()) { clock_ = manual_; }
  // The same object as clock_, held by its own type so that tests can step it and wait for
  // sleepers.
  std::shared_ptr<ManualClock> manual_;
};

TEST_F(ApprovalOnAManualClock, AnUnansweredApprovalEndsWhenItsClockPassesTheWait) {
  use_test_tools();
  std::string prod = open_connection("Prod");
  set_user_view(*ai_, Json{{"connId", prod}, {"connectionName", "Prod"}, {"db", "shop"}, {"coll", "orders"}});
  ToolItem item{"mcp-1", "insert_documents", "", ToolStatus::pending, std::nullopt, ToolSource::mcp};
  // The worker thread appends to this list and the test reads it only after result.get(), which
  // orders the two accesses without a lock.
  std::vector<ToolStatus> states;
  auto result = std::async(std::launch::async, [&] {
    return run_tool_call(
        app(), ToolCall{item.id, item.tool, Json{{"documents", "[{a: 1}]"}}}, item,
        [&states](const ToolItem& state) { states.push_back(state.status); }, nullptr, std::nullopt);
  });
  // The clock may move only once the call is asleep on it. Time stepped earlier would pass before
  // the wait began and would not count towards it.
  ASSERT_TRUE(manual_->wait_for_sleepers(1));
  manual_->advance(kApprovalWait - 1ms);
  // These 100 ms are real time: they give a call that ends too early the chance to show itself
  // while the manual clock stands 1 ms short.
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(ai_->approvals.with([](auto& map) { return map.size(); }), 1u);
  // The two steps add up to exactly kApprovalWait, so the wait ends on reaching the limit and does
  // not need to go past it.
  manual_->advance(1ms);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  auto ended = result.get();
  EXPECT_TRUE(ended.failed);
  EXPECT_EQ(ended.text, kDenialText);
  EXPECT_EQ(states.back(), ToolStatus::denied);
  // The expired approval takes its entry out of the map, where one was still counted before the
  // last step.
  EXPECT_EQ(ai_->approvals.with([](auto& map) { return map.size(); }), 0u);
}

TEST_F(ApprovalAndLimits, ACallWithoutAConnectionToRunOnFailsWithoutAsking) {
  use_provider(ProviderKind::ollama);
  use_test_tools();
  open_connection("Prod");
  open_connection("Stage");
  // No connection in focus among two, then a connection that is not open.
  struct Case {
    Json arguments;
    std::string text;
  };
  // The first case names no connection and no view is set, so nothing chooses between the two open
  // ones. The second names a full target, but its connection is unknown.
  const std::vector<Case> cases{
      {Json{{"filter", Json{{"a", 1}}}}, "No connection in focus; call list_connections and pass connection_id."},
      {Json{{"connection_id", "gone"}, {"database", "shop"}, {"collection", "orders"}},
       "Connection 'gone' is not open; call list_connections."},
  };
  // Each case gets its own channel, 40 and then 41, so the events of one are not counted in the
  // other.
  std::uint64_t id = 40;
  for (const auto& c : cases) {
    ScriptedReply call = oll::text_reply({});
    Json line = Json::parse(R"({"message":{"role":"assistant","content":"","tool_calls":[
                       {"function":{"name":"find","arguments":{}}}]},"done":false})");
    line["message"]["tool_calls"][0]["function"]["arguments"] = c.arguments;
    call.chunks.insert(call.chunks.begin(), oll::line(line));
    server_.push(call);
    server_.push(oll::text_reply({"Ok."}));
    auto turn = std::async(std::launch::async, [&] { return ai_send(app(), std::nullopt, "go", "en", channel(id)); });
    // Nobody answers approvals in this test, so a call that asked for one would hang. The time
    // limit turns that into a failure with a message.
    ASSERT_EQ(turn.wait_for(30s), std::future_status::ready) << "the call waits for an approval";
    ASSERT_OK(turn.get());
    std::vector<std::string> statuses;
    for (const auto& e : channel_messages(id)) {
      EXPECT_NE(e["type"], "approval");
      if (e["type"] == "tool") statuses.push_back(e["item"]["status"]);
    }
    // The status goes straight from pending to error; "running" in between would mean that the
    // tool had been started.
    EXPECT_EQ(statuses, (std::vector<std::string>{"pending", "error"}));
    // The fault goes back to the model as the tool's result, which is why a second reply was
    // queued and the turn still ends well. Both turns pass no chat id, so the result sits at index
    // 3 in each.
    EXPECT_EQ(server_.requests().back().json()["messages"][3]["content"], c.text);
    ++id;
  }
}

TEST_F(ApprovalAndLimits, DeeplyNestedArgumentsFailTheCallNotTheProcess) {
  use_provider(ProviderKind::openai);
  store_key(ProviderKind::openai, "sk-openai-key");
  use_test_tools();
  open_connection("Prod");
  // The depth is hidden inside a string here: the event itself is shallow, and the nesting matters
  // only once the arguments are read.
  server_.push(openai_tool_call("find", R"({"filter": )" + nested(50000) + "}"));
  server_.push(oai::text_reply({"Sorry."}));
  // No second thread is needed, since the call must fail before it reaches the approval.
  auto id = ai_send(app(), std::nullopt, "go", "en", channel(5));
  ASSERT_OK(id);
  EXPECT_EQ(event_types(5).back(), "done");
  // No approval was asked for a call that cannot run.
  for (const auto& type : event_types(5)) EXPECT_NE(type, "approval");
  auto messages = server_.requests().back().json()["messages"];
  // The history sent back holds an empty object in place of the deep text, so the model does not
  // get its own nesting returned.
  EXPECT_EQ(messages[2]["tool_calls"][0]["function"]["arguments"], "{}");
  EXPECT_EQ(messages[3]["content"], "The arguments of this call are nested more than 256 levels deep; it did not run.");
  // The chat file stays readable.
  ASSERT_OK(load_chat(ai_->chats_dir, *id, system_file_ops()));

  // Arguments given whole inside an event (as Ollama sends them) end the
  // answer with a clear fault.
  use_provider(ProviderKind::ollama);
  ScriptedReply inline_call = oll::text_reply({});
  // Here the arguments are part of the event's own JSON, so reading the line meets the full depth.
  // The fault therefore ends the whole answer, where the string form above failed one call and let
  // the turn go on.
  inline_call.chunks.insert(inline_call.chunks.begin(),
                            R"({"message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"find",)"
                            R"("arguments":{"filter":)" +
                                nested(50000) + "}}}]},\"done\":false}\n");
  server_.push(inline_call);
  // ai_send still succeeds: the fault is reported as an error event on the channel, not as the
  // function's result.
  ASSERT_OK(ai_send(app(), std::nullopt, "go", "en", channel(6)));
  Json error = wait_for(6, "error");
  ASSERT_TRUE(error.is_object());
  EXPECT_EQ(error["error"]["code"], "ai.badResponse");
  EXPECT_NE(error["error"]["detail"].get<std::string>().find("nested more than"), std::string::npos) << error.dump();
}

TEST_F(ApprovalAndLimits, AnAnswerPastTheCapEndsTheTurnWithAReason) {
  use_provider(ProviderKind::ollama);
  const std::string piece(1 << 20, 'z');
  ScriptedReply endless;
  endless.content_type = "application/x-ndjson";
  // Forty pieces of 1 MiB make 40 MiB, which crosses the 32 MiB limit well before the closing
  // line. Without the limit that line would end the turn normally and no error would appear.
  for (int i = 0; i < 40; ++i) endless.chunks.push_back(oll::piece(piece));
  endless.chunks.push_back(oll::done());
  server_.push(endless);
  ASSERT_OK(ai_send(app(), std::nullopt, "go", "en", channel(8)));
  Json error = wait_for(8, "error");
  ASSERT_TRUE(error.is_object());
  EXPECT_EQ(error["error"]["code"], "ai.badResponse");
  EXPECT_NE(error["error"]["detail"].get<std::string>().find("32 MiB"), std::string::npos) << error["error"]["detail"];
  // Even a turn that fails sends "done" last, so a page can rely on it to know that the turn is
  // over.
  EXPECT_EQ(event_types(8).back(), "done");
}

TEST_F(ApprovalAndLimits, ErrorTextsLoseTheRequestsSecrets) {
  ASSERT_OK(vault::vault_create(*store_, *vault_, "password1", false));
  const std::string key = "sk-live-0123456789abcdef";
  // A proxy that echoes the request it refused, headers included.
  ScriptedReply refused;
  refused.status = 401;
  refused.content_type = "application/json";
  // The echo holds two kinds of secret. The key was sent with this request and can be found by its
  // value, while the x-api-key value was not, and only its header name gives it away.
  refused.chunks.push_back(Json{{"error",
                                 {{"message", "rejected request: POST /v1/chat/completions\nAuthorization: Bearer " +
                                                  key + "\nx-api-key: other-secret-value\nHost: example"}}}}
                               .dump());
  server_.push(refused);
  SettingsInput form;
  form.provider = ProviderKind::openai;
  form.openai_base_url = server_.url() + "/v1";
  auto answer = ai_test(app(), form, SecretString(key));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code(), "ai.http");
  std::string text = answer.error().to_text();
  EXPECT_EQ(text.find(key), std::string::npos) << text;
  EXPECT_EQ(text.find("other-secret-value"), std::string::npos) << text;
  // The line after the secrets must survive: cutting ends with each header's line, so the rest of
  // the message stays useful.
  EXPECT_NE(text.find("Host: example"), std::string::npos) << text;
}

TEST_F(ApprovalAndLimits, AKeyOverPlainHttpToAnotherMachineIsRefusedWithTheReason) {
  ASSERT_OK(vault::vault_create(*store_, *vault_, "password1", false));
  SettingsInput form;
  form.provider = ProviderKind::openai;
  // The address lies in a range reserved for documentation. The specific error code, not a
  // connection fault, shows that the key was refused because of the address.
  form.openai_base_url = "http://192.0.2.10:8080/v1";
  auto answer = ai_test(app(), form, SecretString("sk-typed-key"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code(), "ai.plainHttpKey");
  EXPECT_EQ(answer.error().params().at("url"), "http://192.0.2.10:8080/v1");
  // A local address is still fine.
  server_.push(oai::text_reply({"OK"}));
  form.openai_base_url = server_.url() + "/v1";
  EXPECT_TRUE(ai_test(app(), form, SecretString("sk-typed-key")).has_value());
}

TEST(ProviderWire, RedactsSecretHeaderValues) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // After a header name and ":" or "=", the whole value goes, scheme word included, up to the line
  // end or the closing quote. In the raw JSON text "\n" is a backslash and a letter, and it ends
  // the value too. A name without a separator, as in "authorization is required", is left alone.
  // The last case has no header name at all and is cut because the value is known.
  const std::vector<Case> cases{
      {"Authorization: Bearer abc.def", "Authorization: [redacted]"},
      {"authorization:Bearer abc\nnext: line", "authorization:[redacted]\nnext: line"},
      {R"({"headers":{"Authorization":"Bearer k1","X-Api-Key":"k2","accept":"*/*"}})",
       R"({"headers":{"Authorization":"[redacted]","X-Api-Key":"[redacted]","accept":"*/*"}})"},
      {"proxy-authorization = Basic dXNlcg==", "proxy-authorization = [redacted]"},
      {"Cookie: session=1; other=2\r\nok", "Cookie: [redacted]\r\nok"},
      {"no secrets here: authorization is required", "no secrets here: authorization is required"},
      {"the x-api-key header was missing", "the x-api-key header was missing"},
      {R"({"message":"sent\nx-api-key: k3\nHost: h"})", R"({"message":"sent\nx-api-key: [redacted]\nHost: h"})"},
      {"key sk-known-secret-1 leaked", "key [redacted] leaked"},
  };
  // The header's value starts with "Bearer ", yet the last case holds the key alone, so the key
  // must also be matched without its scheme word.
  std::vector<platform::HttpHeader> headers{{"authorization", "Bearer sk-known-secret-1", true}};
  for (const auto& c : cases) EXPECT_EQ(agent::wire::redact_secrets(c.text, headers), c.expected) << c.text;
}

TEST(ProviderWire, LinesSplitWhereverTheChunksEnd) {
  // The text covers a CR LF ending, an empty line, a line longer than most of the chunk sizes, and
  // a tail without a line end.
  const std::string stream = "first\r\nsecond\n\nthird line that is long\nlast";
  // Sizes 1, 2 and 3 part the first CR from its LF, 7 ends a chunk exactly after that LF, and 100
  // passes the 43 bytes in one feed.
  for (std::size_t size : {1U, 2U, 3U, 7U, 100U}) {
    agent::wire::LineSplitter splitter;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < stream.size(); at += size) {
      ASSERT_TRUE(splitter.feed(std::string_view(stream).substr(at, size), [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
      }));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "", "third line that is long"})) << size;
    // The tail is not handed out as a line, since more of it could still follow; rest() gives it
    // to the caller instead.
    EXPECT_EQ(splitter.rest(), "last") << size;
  }
  // A handler that stops keeps what follows for the next feed.
  agent::wire::LineSplitter splitter;
  std::vector<std::string> seen;
  // The handler stops after "a", so feed returns false and "b\nc" stays in the splitter.
  EXPECT_FALSE(splitter.feed("a\nb\nc", [&](std::string_view line) {
    seen.emplace_back(line);
    return false;
  }));
  // A lone line feed first releases the kept "b" and then completes "c", so no line is lost or
  // seen twice.
  EXPECT_TRUE(splitter.feed("\n", [&](std::string_view line) {
    seen.emplace_back(line);
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace mg::ai::testing
