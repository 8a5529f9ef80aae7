#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "ai/agent/agent.hpp"
#include "ai/agent/options.hpp"
#include "ai/agent/provider.hpp"
#include "ai/agent/wire.hpp"
#include "ai/provider_server.hpp"
#include "core/clock.hpp"
#include "json_texts.hpp"
#include "testing.hpp"

namespace mg::agent {
namespace {

using ai::testing::ProviderServer;
using ai::testing::ScriptedReply;
using Json = mg::Json;
using namespace std::chrono_literals;

std::shared_ptr<platform::HttpClient> http() {
  static std::shared_ptr<platform::HttpClient> client = platform::make_http_client();
  return client;
}

enum class Kind { anthropic, openai, ollama };

std::unique_ptr<ModelClient> client_for(Kind kind, const ProviderServer& server, const std::string& key = "sk-test-123",
                                        std::shared_ptr<FirstEventTimers> first_event = nullptr) {
  ClientOptions o{http(), server.url(), SecretString(key), std::move(first_event)};
  switch (kind) {
    case Kind::anthropic:
      return make_anthropic_client(o);
    case Kind::openai:
      return make_openai_client(o, false);
    case Kind::ollama:
      return make_ollama_client(o);
  }
  return nullptr;
}

ModelRequest request_with_tools() {
  ModelRequest r;
  r.model = "model-x";
  r.system = "be brief";
  r.messages.push_back(Message::user("hello"));
  r.tools.push_back({"find", "Find documents", Json::parse(R"({"type":"object","properties":{}})")});
  return r;
}

struct Streamed {
  ProviderResult<ModelResponse> response;
  std::vector<std::string> pieces;
};
Streamed run(ModelClient& client, const ModelRequest& request, const CancelToken& cancel = {}) {
  std::vector<std::string> pieces;
  auto response = client.complete(request, cancel, [&](std::string_view p) { pieces.emplace_back(p); });
  return {std::move(response), std::move(pieces)};
}

// Tool-call arguments sent as text are read with the depth bound: what lies
// past it is never built, and the call still counts as too deep.
TEST(ProviderClients, ToolArgumentsAtEverySize) {
  auto nested = [](std::size_t levels) { return mg::testing::nested_arrays(levels); };
  const std::string wide = mg::testing::wide_object(100000);
  struct Case {
    std::string name;
    std::string text;
    bool too_deep;
  };
  const std::vector<Case> cases = {
      {"100 levels", nested(100), false},       {"256 levels", nested(256), false},
      {"257 levels", nested(257), true},        {"10,000 levels", nested(10000), true},
      {"200,000 levels", nested(200000), true}, {"100,000 members", wide, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = wire::read_arguments(c.text, nullptr);
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(json_depth(*args) > kMaxArgumentDepth, c.too_deep);
    if (!c.too_deep) {
      EXPECT_EQ(args->dump(), Json::parse(c.text).dump());
    }
  }
  EXPECT_FALSE(wire::read_arguments("{\"a\":", nullptr).has_value());
  CancelToken cancelled;
  cancelled.cancel();
  EXPECT_FALSE(wire::read_arguments(wide, &cancelled).has_value());
}

TEST(AnthropicClient, StreamsTextToolCallsAndUsage) {
  ProviderServer server;
  namespace a = ai::testing::anthropic;
  ScriptedReply r;
  r.chunks = {a::start(21) + a::text_block(0),
              a::text_delta(0, "Let me "),
              a::text_delta(0, "look."),
              a::block_stop(0),
              a::tool_block(1, "toolu_1", "find"),
              a::json_delta(1, ""),
              a::json_delta(1, "{\"db\": \"sh"),
              a::json_delta(1, "op\", \"limit\""),
              a::json_delta(1, ": 5}"),
              a::block_stop(1),
              a::tool_block(2, "toolu_2", "list_indexes"),
              a::json_delta(2, "{}"),
              a::block_stop(2),
              a::end("tool_use", 33)};
  // Split one event across two chunks as a network may.
  std::string joined = r.chunks[1];
  r.chunks[1] = joined.substr(0, 17);
  r.chunks.insert(r.chunks.begin() + 2, joined.substr(17));
  server.push(r);
  auto client = client_for(Kind::anthropic, server);
  auto out = run(*client, request_with_tools());
  ASSERT_TRUE(out.response.has_value()) << out.response.error().message;
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"Let me ", "look."}));
  const auto& m = out.response->message;
  ASSERT_EQ(m.content.size(), 3u);
  EXPECT_EQ(m.content[0].text, "Let me look.");
  EXPECT_EQ(m.content[1].id, "toolu_1");
  EXPECT_EQ(m.content[1].arguments, Json::parse(R"({"db":"shop","limit":5})"));
  EXPECT_EQ(m.content[2].name, "list_indexes");
  EXPECT_EQ(out.response->finish, FinishReason::tool_calls);
  EXPECT_EQ(out.response->usage.input_tokens, 21u);
  EXPECT_EQ(out.response->usage.output_tokens, 33u);

  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.path, "/v1/messages");
  EXPECT_EQ(sent.header("x-api-key"), "sk-test-123");
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  Json body = sent.json();
  EXPECT_EQ(body["model"], "model-x");
  EXPECT_EQ(body["system"], "be brief");
  EXPECT_EQ(body["max_tokens"], 16000);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["tools"][0]["input_schema"]["type"], "object");
  EXPECT_EQ(body["messages"][0], Json::parse(R"({"role":"user","content":[{"type":"text","text":"hello"}]})"));
}

TEST(OpenAiClient, StreamsTextAndTwoSplitToolCalls) {
  ProviderServer server;
  namespace o = ai::testing::openai;
  ScriptedReply r;
  r.chunks = {
      o::chunk({{"role", "assistant"}, {"content", nullptr}}),
      o::chunk({{"tool_calls",
                 Json::parse(
                     R"([{"index":0,"id":"call_a","type":"function","function":{"name":"find","arguments":""}}])")}}),
      o::chunk({{"tool_calls", Json::parse(R"([{"index":0,"function":{"arguments":"{\"filter\":"}}])")}}),
      o::chunk(
          {{"tool_calls",
            Json::parse(
                R"([{"index":1,"id":"call_b","type":"function","function":{"name":"count","arguments":"{}"}}])")}}),
      o::chunk({{"tool_calls", Json::parse(R"([{"index":0,"function":{"arguments":" {\"a\": 1}}"}}])")}}),
      o::chunk(Json::object(), "tool_calls") + o::usage(40, 12) + ai::testing::sse_data("[DONE]")};
  server.push(r);
  server.push(o::text_reply({"Hel", "lo", ""}));
  auto client = client_for(Kind::openai, server);
  auto out = run(*client, request_with_tools());
  ASSERT_TRUE(out.response.has_value()) << out.response.error().message;
  auto calls = out.response->message.tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]->id, "call_a");
  EXPECT_EQ(calls[0]->arguments, Json::parse(R"({"filter":{"a":1}})"));
  EXPECT_EQ(calls[1]->name, "count");
  EXPECT_EQ(out.response->finish, FinishReason::tool_calls);
  EXPECT_EQ(out.response->usage.input_tokens, 40u);

  auto second = run(*client, request_with_tools());
  ASSERT_TRUE(second.response.has_value());
  EXPECT_EQ(second.pieces, (std::vector<std::string>{"", "Hel", "lo", ""}));
  EXPECT_EQ(second.response->message.text(), "Hello");

  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.path, "/chat/completions");
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-test-123");
  Json body = sent.json();
  EXPECT_EQ(body["messages"][0], Json::parse(R"({"role":"system","content":"be brief"})"));
  EXPECT_EQ(body["max_tokens"], 16000);
  EXPECT_EQ(body["tools"][0]["function"]["name"], "find");
}

TEST(OllamaClient, StreamsJsonLinesAndToolCalls) {
  ProviderServer server;
  namespace l = ai::testing::ollama;
  ScriptedReply r;
  r.content_type = "application/x-ndjson";
  std::string tool_line = l::line(Json::parse(
      R"({"model":"m","message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"find","arguments":{"db":"shop"}}},{"function":{"name":"count","arguments":{}}}]},"done":false})"));
  std::string two = l::piece("Checking") + tool_line.substr(0, 20);
  r.chunks = {two, tool_line.substr(20), l::done()};
  server.push(r);
  auto client = client_for(Kind::ollama, server, "");
  auto out = run(*client, request_with_tools());
  ASSERT_TRUE(out.response.has_value()) << out.response.error().message;
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"Checking"}));
  auto calls = out.response->message.tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]->arguments, Json::parse(R"({"db":"shop"})"));
  // Ollama gives its calls no id; each stored call gets one of its own.
  EXPECT_FALSE(calls[0]->id.empty());
  EXPECT_FALSE(calls[1]->id.empty());
  EXPECT_NE(calls[0]->id, calls[1]->id);
  EXPECT_EQ(out.response->finish, FinishReason::tool_calls);
  EXPECT_EQ(out.response->usage.output_tokens, 4u);
  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.path, "/api/chat");
  EXPECT_EQ(sent.header("authorization"), "");
  EXPECT_EQ(sent.json()["options"]["num_predict"], 16000);
}

// An assistant message without text goes out in a form the API takes: null
// content only beside tool calls, an empty text otherwise.
TEST(OpenAiClient, EmptyAnswersGoOutAsEmptyText) {
  ProviderServer server;
  server.push(ai::testing::openai::text_reply({"ok"}));
  auto client = client_for(Kind::openai, server);
  ModelRequest request = request_with_tools();
  request.messages.push_back(Message::assistant(""));
  Message with_call;
  with_call.role = Role::assistant;
  with_call.content.push_back(Part::make_tool_call("call_1", "find", Json::object()));
  request.messages.push_back(with_call);
  Message result;
  result.role = Role::tool;
  result.content.push_back(Part::make_tool_result("call_1", "find", "[]", false));
  request.messages.push_back(result);
  request.messages.push_back(Message::user("and?"));
  ASSERT_TRUE(run(*client, request).response.has_value());
  Json messages = server.requests().at(0).json()["messages"];
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[2], Json::parse(R"({"role":"assistant","content":""})"));
  EXPECT_TRUE(messages[3]["content"].is_null());
  EXPECT_EQ(messages[3]["tool_calls"][0]["id"], "call_1");
}

// Failures of each provider, in its own error format.
// The failure of one request answered with `reply` (a key sent where the
// provider takes one); none when it succeeded.
std::optional<ProviderError> failure_of(Kind kind, const ScriptedReply& reply) {
  ProviderServer server;
  server.push(reply);
  auto client = client_for(kind, server, kind == Kind::ollama ? "" : "k");
  auto out = run(*client, request_with_tools());
  if (out.response) return std::nullopt;
  return out.response.error();
}

TEST(ProviderClients, FailuresBecomeTheirKinds) {
  namespace a = ai::testing::anthropic;
  namespace o = ai::testing::openai;
  namespace l = ai::testing::ollama;
  auto status = [](int code, std::string body, std::string type = "application/json") {
    ScriptedReply r;
    r.status = code;
    r.content_type = std::move(type);
    r.chunks = {std::move(body)};
    return r;
  };
  struct Case {
    const char* name;
    Kind kind;
    ScriptedReply reply;
    ErrorKind expected;
    std::optional<long> code;
    // Text the failure's message must hold: the provider's own words.
    std::string message = {};
  };
  ScriptedReply retry = status(429, R"({"error":{"message":"Rate limit reached","type":"requests"}})");
  retry.headers = {{"retry-after", "7"}};
  ScriptedReply dropped_a = a::text_reply({"par", "tial", "more"});
  dropped_a.drop_after = 2;
  ScriptedReply dropped_o = o::text_reply({"par", "tial"});
  dropped_o.drop_after = 2;
  ScriptedReply dropped_l = l::text_reply({"par", "tial"});
  dropped_l.drop_after = 1;
  ScriptedReply overloaded_mid;
  overloaded_mid.chunks = {
      a::start() + a::text_block(0),
      ai::testing::sse("error",
                       Json::parse(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"))};
  ScriptedReply ollama_error;
  ollama_error.content_type = "application/x-ndjson";
  ollama_error.chunks = {l::line({{"error", "model 'x' not found"}})};
  const Case cases[] = {
      {"anthropic 401", Kind::anthropic,
       status(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"),
       ErrorKind::http, 401},
      {"anthropic overloaded", Kind::anthropic,
       status(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"), ErrorKind::http,
       529},
      {"anthropic overloaded mid-stream", Kind::anthropic, overloaded_mid, ErrorKind::bad_response, std::nullopt},
      {"anthropic dropped", Kind::anthropic, dropped_a, ErrorKind::transport, std::nullopt},
      {"openai 429", Kind::openai, retry, ErrorKind::http, 429},
      {"openai 500 not json", Kind::openai, status(500, "upstream failure", "text/plain"), ErrorKind::http, 500},
      {"openai dropped", Kind::openai, dropped_o, ErrorKind::transport, std::nullopt},
      {"ollama 404", Kind::ollama, status(404, R"({"error":"model \"x\" not found, try pulling it first"})"),
       ErrorKind::http, 404, "model \"x\" not found, try pulling it first"},
      {"ollama 500", Kind::ollama, status(500, R"({"error":"llama runner process has terminated"})"), ErrorKind::http,
       500, "llama runner process has terminated"},
      {"ollama error line", Kind::ollama, ollama_error, ErrorKind::bad_response, std::nullopt},
      {"ollama dropped", Kind::ollama, dropped_l, ErrorKind::transport, std::nullopt},
  };
  for (const auto& c : cases) {
    auto error = failure_of(c.kind, c.reply);
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(error->kind, c.expected) << c.name << ": " << error->message;
    EXPECT_EQ(error->status, c.code) << c.name;
    EXPECT_NE(error->message.find(c.message), std::string::npos) << c.name;
    if (c.code == 429) {
      EXPECT_EQ(error->retry_after, "7");
    }
  }
}

// The readers of an event's members return what is wrong with a member
// as a value; they never throw, whatever the event holds.
TEST(ProviderClients, MemberReadersReturnTheShapeFaultAsAValue) {
  const Json event = Json::parse(R"({"obj": {}, "arr": [], "text": "t", "n": 3, "f": 2.0, "flag": true,
                                      "nul": null, "neg": -1, "half": 1.5, "big": 1e300})");
  using Read = std::function<std::string(const Json&)>;
  auto fault_of = [](const auto& read) -> std::string { return read ? "" : read.error().what; };
  struct Case {
    const char* name;
    Read read;
    std::string fault;  // "" = read
  };
  const Case cases[] = {
      {"object", [&](const Json& e) { return fault_of(wire::object_member(e, "obj")); }, ""},
      {"object missing", [&](const Json& e) { return fault_of(wire::object_member(e, "none")); },
       "\"none\" is not an object"},
      {"object null", [&](const Json& e) { return fault_of(wire::object_member(e, "nul")); },
       "\"nul\" is not an object"},
      {"object of a text", [&](const Json& e) { return fault_of(wire::optional_object(e, "text")); },
       "\"text\" is not an object"},
      {"optional object absent", [&](const Json& e) { return fault_of(wire::optional_object(e, "none")); }, ""},
      {"array of an object", [&](const Json& e) { return fault_of(wire::optional_array(e, "obj")); },
       "\"obj\" is not an array"},
      {"text of a number", [&](const Json& e) { return fault_of(wire::text_of(e, "n")); }, "\"n\" is not a text"},
      {"optional text of an array", [&](const Json& e) { return fault_of(wire::optional_text(e, "arr")); },
       "\"arr\" is not a text"},
      {"count written as a float", [&](const Json& e) { return fault_of(wire::count_of(e, "f", 0)); }, ""},
      {"negative count", [&](const Json& e) { return fault_of(wire::count_of(e, "neg", 0)); },
       "\"neg\" is not a count"},
      {"fractional count", [&](const Json& e) { return fault_of(wire::count_of(e, "half", 0)); },
       "\"half\" is not a count"},
      {"count past 64 bits", [&](const Json& e) { return fault_of(wire::count_of(e, "big", 0)); },
       "\"big\" is not a count"},
      {"flag of a text", [&](const Json& e) { return fault_of(wire::flag_of(e, "text", false)); },
       "\"text\" is not true or false"},
      {"event not an object", [&](const Json& e) { return fault_of(wire::expect_object(e["arr"], "the event")); },
       "the event is not an object"},
  };
  for (const Case& c : cases) {
    std::string got;
    EXPECT_NO_THROW(got = c.read(event)) << c.name;
    EXPECT_EQ(got, c.fault) << c.name;
  }
  // What is read when it is there, and the fallbacks when it is absent or null.
  EXPECT_EQ(wire::text_of(event, "text").value(), "t");
  EXPECT_EQ(wire::text_of(event, "nul").value(), "");
  EXPECT_EQ(wire::optional_text(event, "none").value(), std::nullopt);
  EXPECT_EQ(wire::count_of(event, "n", 7).value(), 3U);
  EXPECT_EQ(wire::count_of(event, "f", 7).value(), 2U);
  EXPECT_EQ(wire::count_of(event, "none", 7).value(), 7U);
  EXPECT_TRUE(wire::flag_of(event, "flag", false).value());
  EXPECT_TRUE(wire::flag_of(event, "nul", true).value());
  EXPECT_EQ(wire::optional_array(event, "nul").value(), nullptr);
}

// Events of a shape the reader does not expect end the request as a bad
// answer of that provider, in the program's own words, never as an
// exception of the JSON library.
TEST(ProviderClients, EventsOfAnUnexpectedShapeAreBadAnswers) {
  namespace a = ai::testing::anthropic;
  namespace l = ai::testing::ollama;
  using ai::testing::sse;
  using ai::testing::sse_data;
  auto anthropic = [](const std::string& event) {
    ScriptedReply r;
    r.chunks = {a::start() + event + a::end("end_turn") + sse("message_stop", Json{{"type", "message_stop"}})};
    return r;
  };
  auto anthropic_raw = [](const std::string& data) {
    ScriptedReply r;
    r.chunks = {a::start() + "event: x\ndata: " + data + "\n\n" + a::end("end_turn") +
                sse("message_stop", Json{{"type", "message_stop"}})};
    return r;
  };
  auto openai = [](const std::string& data) {
    ScriptedReply r;
    r.chunks = {sse_data(data) + sse_data("[DONE]")};
    return r;
  };
  auto ollama = [](const std::string& line) {
    ScriptedReply r;
    r.content_type = "application/x-ndjson";
    r.chunks = {line + "\n" + l::done()};
    return r;
  };
  struct Case {
    Kind kind;
    ScriptedReply reply;
    std::string says;
  };
  const std::string messages = "unreadable event from the Messages API: ";
  const std::string chat = "unreadable chunk from the chat-completions API: ";
  const std::string lines = "unreadable line from Ollama: ";
  const Case cases[] = {
      {Kind::anthropic, anthropic_raw(R"({"type":"content_block_start","index":0})"),
       messages + "\"content_block\" is not an object"},
      {Kind::anthropic, anthropic_raw(R"({"type":"content_block_start","index":0,"content_block":null})"),
       messages + "\"content_block\" is not an object"},
      {Kind::anthropic, anthropic_raw(R"({"type":"content_block_delta","index":0})"),
       messages + "\"delta\" is not an object"},
      {Kind::anthropic, anthropic_raw(R"({"type":"content_block_delta","index":0,"delta":"x"})"),
       messages + "\"delta\" is not an object"},
      {Kind::anthropic, anthropic_raw(R"({"type":5})"), messages + "\"type\" is not a text"},
      {Kind::anthropic,
       anthropic_raw(R"({"type":"content_block_start","index":"0","content_block":{"type":"text","text":""}})"),
       messages + "\"index\" is not a count"},
      {Kind::anthropic, anthropic_raw(R"({"type":"message_delta","usage":{"output_tokens":1}})"),
       messages + "\"delta\" is not an object"},
      {Kind::anthropic, anthropic_raw("[1]"), messages + "the event is not an object"},
      {Kind::anthropic, anthropic(sse("content_block_delta", Json::parse(R"({"type":"content_block_delta","index":0,
                                     "delta":{"type":"text_delta","text":7}})"))),
       messages + "\"text\" is not a text"},
      {Kind::openai, openai(R"({"choices":"x"})"), chat + "\"choices\" is not an array"},
      {Kind::openai, openai(R"({"choices":[5]})"), chat + "a choice is not an object"},
      {Kind::openai, openai(R"({"choices":[{"delta":{"content":5}}]})"), chat + "\"content\" is not a text"},
      {Kind::openai, openai(R"({"choices":[{"delta":{"tool_calls":[{"index":"0"}]}}]})"),
       chat + "\"index\" is not a count"},
      {Kind::openai, openai("7"), chat + "the chunk is not an object"},
      {Kind::ollama, ollama("5"), lines + "the line is not an object"},
      {Kind::ollama, ollama(R"("x")"), lines + "the line is not an object"},
      {Kind::ollama, ollama("[1]"), lines + "the line is not an object"},
      {Kind::ollama, ollama(R"({"done":"yes"})"), lines + "\"done\" is not true or false"},
      {Kind::ollama, ollama(R"({"message":{"content":5}})"), lines + "\"content\" is not a text"},
      {Kind::ollama, ollama(R"({"message":{"tool_calls":[{"function":5}]}})"), lines + "\"function\" is not an object"},
  };
  for (const auto& c : cases) {
    auto error = failure_of(c.kind, c.reply);
    ASSERT_TRUE(error.has_value()) << c.says;
    EXPECT_EQ(error->kind, ErrorKind::bad_response) << c.says;
    EXPECT_EQ(error->message, c.says);
  }
}

// A count written as a float is read when it is a whole number (some
// servers write 3.0); anything else is still refused.
TEST(ProviderClients, UsageCountsWrittenAsWholeFloatsAreCounts) {
  namespace a = ai::testing::anthropic;
  namespace l = ai::testing::ollama;
  using ai::testing::sse_data;
  auto reply = [](Kind kind, const std::string& count) {
    ScriptedReply r;
    switch (kind) {
      case Kind::anthropic:
        r.chunks = {
            "event: message_start\ndata: "
            R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant",)"
            R"("content":[],"usage":{"input_tokens":3.0,"output_tokens":1}}})"
            "\n\n" +
            a::text_block(0) + a::text_delta(0, "hi") + a::block_stop(0) +
            "event: message_delta\ndata: "
            R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":)" +
            count + "}}\n\n" + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"};
        break;
      case Kind::openai:
        r.chunks = {sse_data(R"({"choices":[{"index":0,"delta":{"content":"hi"},"finish_reason":"stop"}]})") +
                    sse_data(R"({"choices":[],"usage":{"prompt_tokens":3.0,"completion_tokens":)" + count + "}}") +
                    sse_data("[DONE]")};
        break;
      case Kind::ollama:
        r.content_type = "application/x-ndjson";
        r.chunks = {l::piece("hi") +
                    R"({"model":"m","message":{"role":"assistant","content":""},"done":true,)"
                    R"("done_reason":"stop","prompt_eval_count":3.0,"eval_count":)" +
                    count + "}\n"};
        break;
    }
    return r;
  };
  struct Case {
    std::string count;
    std::optional<std::uint64_t> read;  // none: refused
  };
  const Case cases[] = {{"3.0", 3},
                        {"1e2", 100},
                        {"0.0", 0},
                        {"42", 42},
                        {"2.5", std::nullopt},
                        {"-1.0", std::nullopt},
                        {"1e300", std::nullopt}};
  for (Kind kind : {Kind::anthropic, Kind::openai, Kind::ollama}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " " + c.count);
      ProviderServer server;
      server.push(reply(kind, c.count));
      auto client = client_for(kind, server, kind == Kind::ollama ? "" : "k");
      auto out = run(*client, request_with_tools());
      if (!c.read) {
        ASSERT_FALSE(out.response.has_value());
        EXPECT_EQ(out.response.error().kind, ErrorKind::bad_response);
        EXPECT_NE(out.response.error().message.find("is not a count"), std::string::npos)
            << out.response.error().message;
        continue;
      }
      ASSERT_TRUE(out.response.has_value()) << out.response.error().message;
      EXPECT_EQ(out.response->usage.input_tokens, 3u);
      EXPECT_EQ(out.response->usage.output_tokens, *c.read);
      EXPECT_EQ(out.response->message.content.at(0).text, "hi");
    }
  }
}

std::string key_for(Kind kind) { return kind == Kind::ollama ? "" : "k"; }

ScriptedReply text_reply_of(Kind kind, const std::vector<std::string>& pieces) {
  switch (kind) {
    case Kind::anthropic:
      return ai::testing::anthropic::text_reply(pieces);
    case Kind::openai:
      return ai::testing::openai::text_reply(pieces);
    case Kind::ollama:
      return ai::testing::ollama::text_reply(pieces);
  }
  return {};
}

// A request under way on a thread of its own, whose first-event time-outs
// run on a clock the test steps.
struct SteppedRequest {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FirstEventTimers> timers = std::make_shared<FirstEventTimers>(clock);
  std::future<ProviderResult<ModelResponse>> result;

  SteppedRequest(Kind kind, ProviderServer& server) {
    std::shared_ptr<ModelClient> client = client_for(kind, server, key_for(kind), timers);
    result = std::async(std::launch::async, [client] {
      return client->complete(request_with_tools(), CancelToken(), [](std::string_view) {});
    });
    // The watch is armed before the request is sent.
    EXPECT_TRUE(mg::testing::wait_until([&] { return !server.requests().empty(); }));
  }
};

// A provider that takes the request and sends nothing ends the request at
// the first-event time-out, five minutes unless the application says
// otherwise, with words that say so. The time is stepped, not waited for.
TEST(ProviderClients, SilentProviderEndsAtTheFirstEventTimeout) {
  for (Kind kind : {Kind::anthropic, Kind::openai, Kind::ollama}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ProviderServer server;
    ScriptedReply silent = text_reply_of(kind, {"late"});
    silent.hold_at = 0;
    server.push(silent);
    SteppedRequest request(kind, server);
    EXPECT_EQ(request.timers->timeout(), 300s);
    EXPECT_EQ(request.timers->queue().pending(), 1u);
    request.clock->advance(request.timers->timeout() - 1ms);
    EXPECT_EQ(request.result.wait_for(100ms), std::future_status::timeout) << "ended before its time-out";
    request.clock->advance(1ms);
    ASSERT_EQ(request.result.wait_for(10s), std::future_status::ready);
    auto out = request.result.get();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, ErrorKind::unreachable);
    EXPECT_NE(out.error().message.find("sent no answer within 300 seconds"), std::string::npos) << out.error().message;
    server.release();
  }
}

// Once any bytes of the answer came, the time-out is gone: the rest may
// take longer. Keep-alives that carry no event (SSE comments, blank lines)
// count, as they show the provider is alive while the model thinks.
TEST(ProviderClients, TheFirstBytesEndTheFirstEventTimeout) {
  for (Kind kind : {Kind::anthropic, Kind::openai, Kind::ollama}) {
    for (bool keep_alive : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (keep_alive ? " keep-alive" : " text"));
      ProviderServer server;
      ScriptedReply reply = text_reply_of(kind, {"a", "b", "c", "d"});
      if (keep_alive) reply.chunks.insert(reply.chunks.begin(), kind == Kind::ollama ? "\n" : ": keep-alive\n\n");
      // The rest waits until the time-out would have passed.
      reply.hold_at = 1;
      server.push(reply);
      SteppedRequest request(kind, server);
      ASSERT_TRUE(mg::testing::wait_until([&] { return request.timers->queue().pending() == 0; }))
          << "the first bytes left the time-out pending";
      request.clock->advance(2 * request.timers->timeout());
      server.release();
      ASSERT_EQ(request.result.wait_for(10s), std::future_status::ready);
      auto out = request.result.get();
      ASSERT_TRUE(out.has_value()) << out.error().message;
      EXPECT_EQ(out->message.text(), "abcd");
    }
  }
}

TEST(ProviderClients, UnreachableServer) {
  std::string url;
  {
    ProviderServer gone;
    url = gone.url();
  }
  auto client = make_openai_client({http(), url, SecretString("k"), nullptr}, false);
  auto out = run(*client, request_with_tools());
  ASSERT_FALSE(out.response.has_value());
  EXPECT_EQ(out.response.error().kind, ErrorKind::unreachable);
}

TEST(ProviderClients, CancelAbortsTheTransferAtOnce) {
  ProviderServer server;
  ScriptedReply r = ai::testing::anthropic::text_reply({"first"});
  r.chunks.pop_back();  // never ends on its own
  r.hold = true;
  server.push(r);
  auto client = client_for(Kind::anthropic, server);
  CancelToken cancel;
  std::vector<std::string> pieces;
  auto started = std::chrono::steady_clock::now();
  auto response = client->complete(request_with_tools(), cancel, [&](std::string_view p) {
    pieces.emplace_back(p);
    std::thread([cancel] { cancel.cancel(); }).detach();
  });
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(pieces, std::vector<std::string>{"first"});
  // The server holds the stream for 20 s; the client left long before.
  EXPECT_LT(took, 10s);
  server.release();
}

TEST(ProviderClients, RefusalAndTruncation) {
  namespace a = ai::testing::anthropic;
  namespace o = ai::testing::openai;
  ProviderServer server;
  server.push(a::text_reply({}, "refusal"));
  server.push(a::text_reply({"cut"}, "max_tokens"));
  server.push(o::text_reply({"almost"}, "length"));
  server.push(o::text_reply({}, "content_filter"));
  auto anthropic = client_for(Kind::anthropic, server);
  auto refused = run(*anthropic, request_with_tools());
  ASSERT_TRUE(refused.response.has_value());
  EXPECT_TRUE(refused.response->refusal);
  EXPECT_EQ(refused.response->finish, FinishReason::content_filter);
  auto cut = run(*anthropic, request_with_tools());
  EXPECT_EQ(cut.response->finish, FinishReason::length);
  auto openai = make_openai_client({http(), server.url(), SecretString("k"), nullptr}, false);
  EXPECT_EQ(run(*openai, request_with_tools()).response->finish, FinishReason::length);
  EXPECT_EQ(run(*openai, request_with_tools()).response->finish, FinishReason::content_filter);
}

TEST(ProviderClients, RefusedOptionIsLeftOutWhenSkippingElseReported) {
  namespace o = ai::testing::openai;
  ProviderServer server;
  auto refusal = [] {
    ScriptedReply r;
    r.status = 400;
    r.content_type = "application/json";
    r.chunks = {
        R"({"error":{"message":"Unrecognized request argument supplied: reasoning_effort","param":"reasoning_effort"}})"};
    return r;
  };
  server.push(refusal());
  server.push(o::text_reply({"ok"}));
  server.push(refusal());
  auto client = make_openai_client({http(), server.url(), SecretString("k"), nullptr}, false);
  ModelRequest r = request_with_tools();
  r.model = "refusing-model";
  r.reasoning_effort = "medium";
  r.skip_unsupported = true;
  auto out = run(*client, r);
  ASSERT_TRUE(out.response.has_value());
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].json()["reasoning_effort"], "medium");
  EXPECT_FALSE(sent[1].json().contains("reasoning_effort"));
  r.skip_unsupported = false;
  r.model = "another-model";
  auto strict = run(*client, r);
  ASSERT_FALSE(strict.response.has_value());
  EXPECT_EQ(strict.response.error().kind, ErrorKind::unsupported_option);
  EXPECT_EQ(strict.response.error().option, "reasoning_effort");
}

TEST(ProviderClients, KeysNeverTravelInClearToAnotherMachine) {
  struct Case {
    const char* url;
    bool key;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9/v1", true, true},
      {"http://localhost:11434", true, true},
      {"http://[::1]:80", true, true},
      {"http://10.0.0.5:11434", false, true},
      {"http://10.0.0.5:11434", true, false},
      {"http://127.0.0.1.evil.test/", true, false},
      {"http://user@localhost.evil/", true, false},
      // The host as the HTTP client reads the address: letter case aside,
      // never what follows a "#" or "?".
      {"http://LOCALHOST:11434/v1", true, true},
      {"http://evil.test#@localhost/", true, false},
      {"http://evil.test?@127.0.0.1/", true, false},
      {"http://user:pa?ss@evil.test/", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(wire::plain_http_allowed(c.url, c.key), c.allowed) << c.url;
  auto client = make_openai_client({http(), "http://192.0.2.1:9/v1", SecretString("sk-secret"), nullptr}, false);
  auto out = run(*client, request_with_tools());
  ASSERT_FALSE(out.response.has_value());
  EXPECT_EQ(out.response.error().message.find("sk-secret"), std::string::npos);
}

// The request bodies of a table of histories, byte for byte as the three
// adapters have always sent them (tests/fixtures/ai/requests, recorded from
// the adapters that built each body as one JSON tree). With
// MG_RECORD_REQUESTS set the bodies are written there instead.
TEST(ProviderClients, RequestBodiesKeepTheirBytes) {
  const auto call = [](std::string id, std::string name, Json arguments) {
    return Part::make_tool_call(std::move(id), std::move(name), std::move(arguments));
  };
  const auto reasoning = [](std::string text, std::optional<std::string> signature, std::string provider) {
    Part p;
    p.kind = Part::Kind::reasoning;
    p.text = std::move(text);
    p.signature = std::move(signature);
    p.provider = std::move(provider);
    return p;
  };
  const Json nested = Json::parse(R"({"db":"shop","filter":{"name":"Jos\u00e9 \"Q\"","n":-3,"big":18446744073709551615,
      "f":1.5,"e":1e100,"small":0.1,"list":[true,false,null,{"x":[]}],"s":"\u65e5\u672c\ud83d\ude00"}})");
  struct Case {
    const char* name;
    std::string system;
    std::vector<Message> messages;
    bool options = false;
  };
  std::vector<Case> cases;
  cases.push_back({"text", "be brief", {Message::user("hello")}});
  cases.push_back(
      {"non-ascii",
       "",
       {Message::user("Ol\u00e1 \u2014 \u65e5\u672c\u8a9e \U0001F642 \"quoted\" back\\slash\nline\ttab\x01"),
        Message::assistant("S\u00ed, \u00e7a marche \u2026"), Message::user("bad \xff\xfe bytes")}});
  {
    Message asked{Role::assistant,
                  {Part::make_text("Let me look."), call("call_1", "find", nested),
                   call("call_2", "list_indexes", Json::object())}};
    Message results{Role::tool,
                    {Part::make_tool_result("call_1", "find", "[{\"_id\":1,\"name\":\"\u00e9\"}]", false),
                     Part::make_tool_result("call_2", "list_indexes", "no such collection", true)}};
    Message bare{Role::assistant, {Part::make_text(""), call("call_3", "count", Json())}};
    Message given{Role::user, {Part::make_tool_result("call_3", "count", "7", false), Part::make_text("and?")}};
    cases.push_back({"tools",
                     "You are the copilot.\nGuidelines:",
                     {Message::user("find it"), asked, results, Message::assistant("Found one."), Message::user("more"),
                      bare, given, Message::assistant("")},
                     true});
  }
  {
    Message thought{Role::assistant,
                    {reasoning("thinking \u00fc", "sig==", "anthropic"), reasoning("other", std::nullopt, "openai"),
                     reasoning("unsigned", std::nullopt, "anthropic"), Part::make_text("Answer.")}};
    cases.push_back({"reasoning", "be brief", {Message::user("why?"), thought, Message::user("ok")}});
  }
  cases.push_back({"empty", "", {Message::user(""), Message::assistant(""), Message{Role::tool, {}}}});

  const std::filesystem::path dir = std::filesystem::path(MG_AI_FIXTURES) / "requests";
  const bool record = std::getenv("MG_RECORD_REQUESTS") != nullptr;
  const std::pair<Kind, const char*> kinds[] = {
      {Kind::anthropic, "anthropic"}, {Kind::openai, "openai"}, {Kind::ollama, "ollama"}};
  for (const auto& [kind, kind_name] : kinds) {
    for (const Case& c : cases) {
      ProviderServer server;
      ModelRequest r = request_with_tools();
      r.system = c.system;
      r.messages = c.messages;
      if (c.options) {
        r.reasoning_effort = "low";
        r.extra = Json{{"metadata", {{"user_id", "u-1"}}}};
        r.max_tokens = 1234;
      }
      auto client = client_for(kind, server);
      (void)run(*client, r);
      ASSERT_FALSE(server.requests().empty()) << kind_name << " " << c.name;
      const std::string body = server.requests().at(0).body;
      const auto file = dir / (std::string(kind_name) + "-" + c.name + ".json");
      if (record) {
        std::filesystem::create_directories(dir);
        std::ofstream(file, std::ios::binary) << body;
        continue;
      }
      auto expected = mg::testing::read_bytes(file);
      ASSERT_TRUE(expected.has_value()) << file;
      EXPECT_EQ(body, *expected) << file;
    }
  }
}

}  // namespace
}  // namespace mg::agent
