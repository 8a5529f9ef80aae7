// The endpoint through a real socket: which requests are refused and how,
// and the JSON-RPC answers of the messages that pass.

#include <functional>
#include <set>
#include <thread>

#include "ai/user_view.hpp"
#include "mcp/protocol.hpp"
#include "mcp_fixture.hpp"

namespace mg::mcp::testing {
namespace {

// The tests start from the fixture's valid agent headers, spoil or replace one part of the
// request, send it over a socket and compare the status, often with the exact body. The tests of
// tool calls also read the "agent-activity" and "agent-approval" events that the page would
// receive. Those events add up within a test, so later checks count on from the ones already seen.
// The constants below are the ping and the refusals that several tests share.
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// The id is null because the refusal answers the whole body, not one of its members. Tests compare
// this text byte for byte, so the order of the keys counts as well as their values.
const std::string kBatchRefused =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: batches are not supported"}})";
const std::string kNotAnObject =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a message is a JSON object"}})";

// One row of the table in RefusesWhatItMustAndServesTheRest: a request, described as a change to a
// valid one, and the answer it must get.
struct RequestCase {
  const char* name;
  std::string method;
  std::string path;
  // Changes the well-formed agent headers.
  std::function<void(Headers&)> edit;
  std::string body;
  int status;
  // Expected body; "*" accepts any.
  std::string body_expected;
};

// Overwrites the first header of this name, or appends one if there is none. Names are compared
// exactly, capitals included. It cannot produce a repeated header, so the rows that need one call
// emplace_back themselves.
void set(Headers& headers, const std::string& name, const std::string& value) {
  for (auto& [n, v] : headers) {
    if (n == name) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}
// Removes every header of exactly this name, and does nothing if there is none.
void drop(Headers& headers, const std::string& name) {
  std::erase_if(headers, [&](const auto& h) { return h.first == name; });
}

// Besides single faults, the table pins which check wins when a request has two: a foreign origin
// without a token gets 403, not 401, and a broken body with a wrong token gets 400, not 401.
// Moving the checks around in the endpoint would fail those rows.
TEST_F(EndpointTest, RefusesWhatItMustAndServesTheRest) {
  // The id is the 1 that kPing sends, and the result of a ping is an empty object.
  const std::string ping_reply = R"({"jsonrpc":"2.0","id":1,"result":{}})";
  auto keep = [](Headers&) {};
  // These helpers return an edit that runs later, in the loop. The value is captured by copy
  // because the parameter is gone by then.
  auto origin = [](const std::string& value) { return [value](Headers& h) { set(h, "Origin", value); }; };
  auto authorization = [](const std::string& value) { return [value](Headers& h) { set(h, "Authorization", value); }; };
  // The local variable hides the fixture's method of the same name, even in its own initializer,
  // so the call needs `this->`.
  const std::string token = this->token();
  const std::string port_text = std::to_string(port());
  // The two depth rows sit on either side of the nesting limit. 128 nested arrays are refused with
  // 400. One object around 126 arrays makes 127 levels and parses; having no id, it then counts as
  // a notification and gets 202 with an empty body. Messages with an id but a bad method or tool
  // get 200, with the error inside the JSON-RPC reply.
  const RequestCase cases[] = {
      {"served", "POST", "/mcp", keep, kPing, 200, ping_reply},
      {"no token", "POST", "/mcp", [](Headers& h) { drop(h, "Authorization"); }, kPing, 401, ""},
      {"wrong token", "POST", "/mcp", authorization("Bearer " + std::string(64, '0')), kPing, 401, ""},
      {"lower-case scheme", "POST", "/mcp", authorization("bearer " + token), kPing, 401, ""},
      {"two spaces", "POST", "/mcp", authorization("Bearer  " + token), kPing, 401, ""},
      {"token and one more", "POST", "/mcp", authorization("Bearer " + token + "0"), kPing, 401, ""},
      {"scheme alone", "POST", "/mcp", authorization("Bearer "), kPing, 401, ""},
      {"foreign origin", "POST", "/mcp", origin("http://evil.example"), kPing, 403, ""},
      {"origin continuing localhost", "POST", "/mcp", origin("http://localhost.evil.example"), kPing, 403, ""},
      {"origin continuing 127.0.0.1", "POST", "/mcp", origin("http://127.0.0.1.evil.example"), kPing, 403, ""},
      {"origin null", "POST", "/mcp", origin("null"), kPing, 403, ""},
      {"empty origin", "POST", "/mcp", origin(""), kPing, 403, ""},
      {"origin in capitals", "POST", "/mcp", origin("HTTP://127.0.0.1"), kPing, 403, ""},
      {"IPv6 loopback origin", "POST", "/mcp", origin("http://[::1]:" + port_text), kPing, 403, ""},
      {"origin with a user part", "POST", "/mcp", origin("http://127.0.0.1:80@evil.com"), kPing, 403, ""},
      {"origin with a path", "POST", "/mcp", origin("http://localhost/x"), kPing, 403, ""},
      {"origin twice, ours first", "POST", "/mcp",
       [](Headers& h) {
         // Both values are appended so that the request really carries two Origin headers. The
         // acceptable one comes first: an endpoint that looked at the first alone would serve this
         // request.
         h.emplace_back("Origin", "http://127.0.0.1");
         h.emplace_back("Origin", "http://evil.example");
       },
       kPing, 403, ""},
      {"authorization twice, ours first", "POST", "/mcp",
       [](Headers& h) { h.emplace_back("Authorization", "Bearer " + std::string(64, '0')); }, kPing, 401, ""},
      {"foreign origin without token", "POST", "/mcp",
       [](Headers& h) {
         set(h, "Origin", "http://evil.example");
         // With the token gone as well, both 401 and 403 would be plausible; the row expects the
         // origin's 403.
         drop(h, "Authorization");
       },
       kPing, 403, ""},
      {"loopback origin with port", "POST", "/mcp", origin("http://127.0.0.1:" + port_text), kPing, 200, ping_reply},
      {"localhost origin", "POST", "/mcp", origin("http://localhost"), kPing, 200, ping_reply},
      {"https localhost origin", "POST", "/mcp", origin("https://localhost:9"), kPing, 200, ping_reply},
      {"foreign host", "POST", "/mcp", [](Headers& h) { set(h, "Host", "evil.example"); }, kPing, 403, ""},
      {"rebound host name", "POST", "/mcp", [](Headers& h) { set(h, "Host", "localhost.evil.example"); }, kPing, 403,
       ""},
      {"another port", "POST", "/mcp", [](Headers& h) { set(h, "Host", "127.0.0.1:1"); }, kPing, 403, ""},
      {"localhost host", "POST", "/mcp", [&](Headers& h) { set(h, "Host", "localhost:" + port_text); }, kPing, 200,
       ping_reply},
      {"no content type", "POST", "/mcp", [](Headers& h) { drop(h, "Content-Type"); }, kPing, 415,
       "Expected request with `Content-Type: application/json`"},
      {"text content type", "POST", "/mcp", [](Headers& h) { set(h, "Content-Type", "text/plain"); }, kPing, 415,
       "Expected request with `Content-Type: application/json`"},
      {"json with charset", "POST", "/mcp",
       [](Headers& h) { set(h, "Content-Type", "application/json; charset=utf-8"); }, kPing, 200, ping_reply},
      {"json suffix", "POST", "/mcp", [](Headers& h) { set(h, "Content-Type", "application/vnd.x+json"); }, kPing, 200,
       ping_reply},
      {"not JSON", "POST", "/mcp", keep, "{\"id\":", 400, "*"},
      {"not JSON and a wrong token", "POST", "/mcp", authorization("Bearer x"), "nope", 400, "*"},
      {"128 levels", "POST", "/mcp", keep, std::string(128, '[') + std::string(128, ']'), 400, "*"},
      {"127 levels", "POST", "/mcp", keep, "{\"x\":" + std::string(126, '[') + std::string(126, ']') + "}", 202, ""},
      {"GET", "GET", "/mcp", keep, "", 405, ""},
      {"DELETE", "DELETE", "/mcp", keep, "", 405, ""},
      {"OPTIONS", "OPTIONS", "/mcp", keep, "", 405, ""},
      {"trailing slash", "POST", "/mcp/", keep, kPing, 404, ""},
      {"other path", "POST", "/other", keep, kPing, 404, ""},
      {"empty batch", "POST", "/mcp", keep, "[]", 400, kBatchRefused},
      {"notification", "POST", "/mcp", keep, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {"scalar", "POST", "/mcp", keep, "5", 400, kNotAnObject},
      {"string", "POST", "/mcp", keep, R"("ping")", 400, kNotAnObject},
      {"null", "POST", "/mcp", keep, "null", 400, kNotAnObject},
      {"call without id runs nothing", "POST", "/mcp", keep,
       R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"insert_documents"}})", 202, ""},
      {"batch", "POST", "/mcp", keep,
       R"([{"id":"a","method":"ping"},{"method":"ping"},{"id":null,"method":"ping","params":[1]}])", 400,
       kBatchRefused},
      {"batch of notifications", "POST", "/mcp", keep, R"([{"method":"ping"}])", 400, kBatchRefused},
      {"no method", "POST", "/mcp", keep, R"({"id":1})", 200,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: "}})"},
      {"method a number", "POST", "/mcp", keep, R"({"id":1,"method":5})", 200,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: "}})"},
      {"method in capitals", "POST", "/mcp", keep, R"({"id":1,"method":"PING"})", 200,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: PING"}})"},
      {"object id kept in order", "POST", "/mcp", keep, R"({"id":{"z":1,"a":[2]},"method":"ping"})", 200,
       R"({"jsonrpc":"2.0","id":{"z":1,"a":[2]},"result":{}})"},
      {"call without params", "POST", "/mcp", keep, R"({"id":2,"method":"tools/call"})", 200,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"unknown tool: "}})"},
      {"unknown tool", "POST", "/mcp", keep, R"({"id":2,"method":"tools/call","params":{"name":"drop_database"}})", 200,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"unknown tool: drop_database"}})"},
      {"tool name in capitals", "POST", "/mcp", keep, R"({"id":2,"method":"tools/call","params":{"name":"FIND"}})", 200,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"unknown tool: FIND"}})"},
  };
  for (const auto& c : cases) {
    // Each row edits fresh headers, so no change carries over to the next row.
    Headers headers = agent_headers();
    c.edit(headers);
    auto answer = send(c.method, c.path, headers, c.body);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's name
    // tells which one failed.
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    // The rows marked "*" are the JSON parse failures, whose text depends on the parser;
    // ParseFailuresSayWhy checks its fixed beginning.
    if (c.body_expected != "*") {
      EXPECT_EQ(answer.body, c.body_expected) << c.name;
    }
    // JSON is declared for every 200 and for the 400 refusals that carry a JSON-RPC error. The
    // rows with an empty or plain-text body are left out.
    if (c.status == 200 || c.body_expected.starts_with("{")) {
      EXPECT_NE(answer.head.find("Content-Type: application/json"), std::string::npos) << c.name;
    }
  }
}

TEST_F(EndpointTest, ABatchCannotMultiplyItsReply) {
  // Twenty thousand listings in one request of about 1 MB: one small refusal.
  std::string batch = "[";
  // The comma goes before each element but the first, so i = 0 adds none and the array stays valid
  // JSON. The whole text is under the 2 MiB body limit, so the answer is the batch refusal and not
  // a 413.
  for (int i = 0; i < 20000; ++i)
    batch += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"method":"tools/list"})";
  batch += "]";
  auto answer = post(batch);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, kBatchRefused);
}

TEST_F(EndpointTest, ParseFailuresSayWhy) {
  auto answer = post("{\"id\":");
  EXPECT_EQ(answer.status, 400);
  // Only the prefix is compared, since the parser's own message follows it.
  EXPECT_TRUE(answer.body.starts_with("Failed to parse the request body as JSON: ")) << answer.body;
  // A body that does not parse is answered in plain text, unlike the refusals of well-formed JSON,
  // which are JSON-RPC errors.
  EXPECT_NE(answer.head.find("text/plain; charset=utf-8"), std::string::npos);
}

// A JSON string literal of `length` bytes in all, quotes included.
std::string json_string_of(std::size_t length) {
  // The length must be at least 2, to hold both quotes: 5 gives "xxx" with its quotes, 2 gives an
  // empty JSON string. With 0, front() would have no character to refer to.
  std::string text(length, 'x');
  text.front() = '"';
  text.back() = '"';
  return text;
}

// The limit is 2 << 20 = 2,097,152 bytes. The test sends one byte more, then exactly that many, so
// a comparison off by one fails on one side or the other.
TEST_F(EndpointTest, BodiesOverTheLimitAreRefused) {
  // Two MiB and one byte of valid JSON text, from an agent with the token.
  EXPECT_EQ(post(json_string_of((2u << 20) + 1)).status, 413);
  // Without the token, far less is accepted before the refusal.
  Headers anonymous = agent_headers();
  // 100,000 bytes is about a twentieth of what an agent with the token may send, so this 413 can
  // only come from a lower limit for requests without one.
  drop(anonymous, "Authorization");
  EXPECT_EQ(send("POST", "/mcp", anonymous, json_string_of(100'000)).status, 413);
  // Exactly the limit is read and parsed (and refused for not being an object).
  auto at_limit = post(json_string_of(2u << 20));
  // A 400 with the "not an object" text, rather than a 413, shows that the body got past the size
  // check and was parsed to its end.
  EXPECT_EQ(at_limit.status, 400);
  EXPECT_EQ(at_limit.body, kNotAnObject);
}

// With nothing stored, a plain comparison with "Bearer " plus the token would accept "Bearer "
// alone. The three values try that header, the scheme without its space, and a non-empty token.
TEST_F(EndpointTest, AnEmptyStoredTokenAdmitsNobody) {
  // The stored token is cleared while the endpoint is running, so the requests below meet the
  // empty value.
  ai->settings.with([](ai::Settings& s) { s.mcp_token.clear(); });
  for (const std::string& value : {std::string("Bearer "), std::string("Bearer"), std::string("Bearer x")}) {
    Headers headers = agent_headers();
    set(headers, "Authorization", value);
    EXPECT_EQ(send("POST", "/mcp", headers, kPing).status, 401) << value;
  }
}

TEST_F(EndpointTest, ANewTokenAppliesToTheNextRequest) {
  // Taken before the command runs, because token() gives the new one afterwards.
  const std::string old_token = token();
  ASSERT_TRUE(harness.call("ai_regenerate_mcp_token", Json::object()).has_value());
  // If the token had not changed, the 401 expected below would say nothing about stale tokens, so
  // the test stops here.
  ASSERT_NE(token(), old_token);
  Headers stale = agent_headers();
  set(stale, "Authorization", "Bearer " + old_token);
  EXPECT_EQ(send("POST", "/mcp", stale, kPing).status, 401);
  // The same endpoint accepts the new token without a restart.
  EXPECT_EQ(post(kPing).status, 200);
}

TEST_F(EndpointTest, InitializeEchoesTheVersionAndDescribesTheView) {
  auto reply =
      rpc(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", Json{{"protocolVersion", 3}}}});
  const Json& result = reply["result"];
  // The version asked for was the number 3. As it is not a string, the reply falls back to the
  // endpoint's own version; further down, a string is echoed even though it names a far-off date.
  EXPECT_EQ(result["protocolVersion"], "2025-06-18");
  // Comparing the dumped text also catches an extra key or a changed order, which looking up
  // single fields would miss.
  EXPECT_EQ(result["capabilities"].dump(), R"({"tools":{"listChanged":false}})");
  EXPECT_EQ(result["serverInfo"].dump(), R"({"name":"mossgate","version":"0.2.2"})");
  // No view has been set yet, so the instructions are the constant text with nothing after it.
  EXPECT_EQ(result["instructions"], std::string(kInstructions));
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"protocolVersion", "capabilities", "serverInfo", "instructions"}));

  // From here on the user has a collection open. The next initialize must add one sentence about
  // it, directly after the constant text, with the names taken from this object.
  ai::set_user_view(*ai, Json{{"connId", "c1"}, {"connectionName", "local"}, {"db", "shop"}, {"coll", "orders"}});
  reply = rpc(Json{
      {"jsonrpc", "2.0"}, {"id", 2}, {"method", "initialize"}, {"params", Json{{"protocolVersion", "2099-01-01"}}}});
  EXPECT_EQ(reply["result"]["protocolVersion"], "2099-01-01");
  EXPECT_EQ(reply["result"]["instructions"],
            std::string(kInstructions) +
                "The user is looking at the collection shop.orders on connection \"local\" (connection_id c1).");
}

TEST_F(EndpointTest, ListsTheTwentyToolsInCatalogueOrder) {
  auto reply = rpc(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
  const Json& tools = reply["result"]["tools"];
  ASSERT_EQ(tools.size(), 20u);
  // The expected names and schemas come from the application's own catalogue, so a changed tool
  // needs no edit here, but adding or removing one changes the count of 20 above.
  auto definitions = ai::tool_catalogue(harness.app())->definitions();
  for (std::size_t i = 0; i < tools.size(); ++i) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : tools[i].items()) keys.push_back(key);
    // Exactly these three keys, in this order: any further field of a definition that reached
    // agents would fail here.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"}));
    EXPECT_EQ(tools[i]["name"], definitions[i].name);
    EXPECT_EQ(tools[i]["inputSchema"], definitions[i].input_schema);
  }
}

TEST_F(EndpointTest, ToolCallsAreShownAsMcpItems) {
  set_mode(ai::ApprovalMode::ask);
  // A tool that never asks runs at once, and costs the page one event:
  // its final state.
  auto reply = call_tool("list_connections", Json::object());
  // No connection has been opened in this test, so the tool's output is an empty list.
  EXPECT_EQ(reply["result"].dump(), R"({"content":[{"type":"text","text":"[]"}],"isError":false})");
  auto items = wait_events("agent-activity", 1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["item"]["status"], "done");
  const Json& item = items.back()["item"];
  EXPECT_EQ(item["source"], "mcp");
  EXPECT_EQ(item["tool"], "list_connections");
  // 40 characters: the 4 of "mcp-" and 36 after them.
  EXPECT_EQ(item["id"].get<std::string>().size(), 40u);
  EXPECT_TRUE(item["id"].get<std::string>().starts_with("mcp-"));
  EXPECT_EQ(item["output"], "[]");
  EXPECT_TRUE(events("agent-approval").empty());

  // A tool whose arguments the guards refuse fails without asking; one
  // that may ask is shown at its start (its card would name it) and its end.
  reply = call_tool("aggregate", Json{{"pipeline", Json::array({Json{{"$out", "x"}}})}});
  EXPECT_TRUE(reply["result"]["isError"].get<bool>()) << reply.dump();
  EXPECT_TRUE(events("agent-approval").empty());
  // Three in all: one from list_connections above and two from this aggregate, which are items 1
  // and 2 below.
  items = wait_events("agent-activity", 3);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1]["item"]["status"], "pending");
  EXPECT_EQ(items[2]["item"]["status"], "error");
  // Both events carry the same id, which is how they are known to be two states of one call.
  EXPECT_EQ(items[1]["item"]["id"], items[2]["item"]["id"]);

  // A burst of free calls from several agents: one event each, every one
  // its call's final state.
  constexpr int kBurst = 64;
  std::vector<std::thread> agents;
  agents.reserve(4);
  for (int a = 0; a < 4; ++a) {
    agents.emplace_back([&] {
      // Four threads make 16 calls each, 64 in all.
      for (int i = 0; i < kBurst / 4; ++i) call_tool("get_user_view", Json::object());
    });
  }
  // Joining first means that every call has been answered before the events are counted.
  for (auto& agent : agents) agent.join();
  items = wait_events("agent-activity", 3 + kBurst);
  ASSERT_EQ(items.size(), 3u + kBurst);
  // 64 events alone could hide a call reported twice and another not at all. 64 distinct ids rule
  // that out.
  std::set<std::string> ids;
  for (std::size_t i = 3; i < items.size(); ++i) {
    EXPECT_EQ(items[i]["item"]["status"], "done") << items[i];
    ids.insert(items[i]["item"]["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kBurst));
  // The wait above can end as soon as the expected number is there, so a surplus event might still
  // be on its way. The pause gives it time to arrive before the final count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(events("agent-activity").size(), 3u + kBurst) << "more than one event for a free call";

  // Without any connection a tool that needs one says so, as a result.
  set_mode(ai::ApprovalMode::automatic);
  // In automatic mode find does not stop for approval, so the missing connection is what ends the
  // call. It comes back as a result with isError set, not as a JSON-RPC error.
  reply = call_tool("find", Json::object());
  EXPECT_EQ(reply["result"]["content"][0]["text"],
            "No connection in focus; call list_connections and pass connection_id.");
  EXPECT_TRUE(reply["result"]["isError"].get<bool>());
}

// Nobody is there to receive the events of the first two calls. They must still be answered, and
// must not keep the events of later calls from arriving.
TEST_F(EndpointTest, CallsMadeWhileNoPageListensAreAnsweredAndLaterOnesShown) {
  set_mode(ai::ApprovalMode::ask);
  stop_listening();
  for (const char* tool : {"list_connections", "get_user_view"}) {
    auto reply = call_tool(tool, Json::object());
    EXPECT_FALSE(reply["result"]["isError"].get<bool>()) << reply.dump();
  }
  listen();
  auto reply = call_tool("list_connections", Json::object());
  EXPECT_EQ(reply["result"]["content"][0]["text"], "[]");
  auto items = wait_events("agent-activity", 1);
  // Three calls were made but one event is expected: the two made while nobody listened are not
  // delivered afterwards.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["item"]["id"].get<std::string>().size(), 40u);
  EXPECT_EQ(items[0]["item"]["tool"], "list_connections");
  EXPECT_EQ(items[0]["item"]["status"], "done");
}

TEST_F(EndpointTest, AnAgentThatClosesItsSendingSideGetsItsAnswer) {
  set_mode(ai::ApprovalMode::ask);
  open_unreachable_connection();
  // A message answered at once, and a call that waits for the user: each
  // client sends it and closes its sending side.
  mg::testing::RawSocket ping(port());
  ASSERT_TRUE(
      ping.send_all(request_bytes("POST", "/mcp", agent_headers(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})")));
  // This ends only the client's sending direction, and the client can still read. The server sees
  // the end of the stream and must not take it for a client that has left.
  ping.shutdown_write();
  auto pong = parse_answer(ping.read_response(std::chrono::seconds(20)));
  EXPECT_EQ(pong.status, 200);
  EXPECT_EQ(pong.body, R"({"jsonrpc":"2.0","id":1,"result":{}})");

  mg::testing::RawSocket waits(port());
  std::string body =
      Json{{"jsonrpc", "2.0"},
           {"id", 2},
           {"method", "tools/call"},
           {"params", Json{{"name", "insert_documents"}, {"arguments", Json{{"documents", "[{a: 1}]"}}}}}}
          .dump();
  ASSERT_TRUE(waits.send_all(request_bytes("POST", "/mcp", agent_headers(), body)));
  // Waiting for the card first makes sure that the sending side closes while the call is already
  // waiting for the user, not before it was read.
  auto asked = wait_events("agent-approval", 1);
  ASSERT_EQ(asked.size(), 1u);
  waits.shutdown_write();
  // The card stays up for it: the user's refusal is what the agent reads.
  ASSERT_TRUE(harness.call("ai_approve", {{"requestId", asked[0]["requestId"]}, {"approved", false}}).has_value());
  // A connection closed altogether gets its card withdrawn, as
  // CallsWhoseClientsLeaveAreWithdrawnAndFreeTheirPlace checks. Here the reading side is open, so
  // the call must last until the user's answer and deliver it.
  auto answer = parse_answer(waits.read_response(std::chrono::seconds(20)));
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(Json::parse(answer.body)["result"]["content"][0]["text"], ai::kDenialText);
}

}  // namespace
}  // namespace mg::mcp::testing
