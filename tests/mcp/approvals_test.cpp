// Calls that wait for the user's approval: answered through `ai_approve`,
// refused, and never able to stop the endpoint from answering others.

#include <poll.h>

#include <set>

#include "mcp_fixture.hpp"
#include "thread_names.hpp"

namespace mg::mcp::testing {
namespace {

std::string insert_call(int id) {
  return Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", Json{{"name", "insert_documents"}, {"arguments", Json{{"documents", R"([{"a": 1}])"}}}}}}
      .dump();
}

TEST_F(EndpointTest, SlowBodiesAndWaitingCallsLeaveRoomForAgents) {
  set_mode(ai::ApprovalMode::ask);
  open_unreachable_connection();
  // 56 connections without the token announce a body and never send it.
  Headers anonymous = {{"Host", host()}, {"Content-Type", "application/json"}};
  std::vector<mg::testing::RawSocket> slow;
  for (int i = 0; i < 56; ++i) {
    slow.emplace_back(port());
    ASSERT_TRUE(slow.back().send_all("POST /mcp HTTP/1.1\r\nHost: " + host() +
                                     "\r\nContent-Type: application/json\r\nContent-Length: 60000\r\n\r\n"));
  }
  // Eight calls of an agent wait for the user's approval.
  auto waiting = post_apart(8, insert_call);
  auto approvals = wait_events("agent-approval", 8);
  ASSERT_EQ(approvals.size(), 8u);
  // New requests of the agent are answered, one after another.
  for (int i = 0; i < 10; ++i) {
    auto answer = post(R"({"id":1,"method":"ping"})");
    EXPECT_EQ(answer.status, 200) << "request " << i;
  }
  for (const auto& a : approvals) {
    ASSERT_TRUE(harness.call("ai_approve", {{"requestId", a["requestId"]}, {"approved", false}}).has_value());
  }
  for (auto& socket : waiting) EXPECT_EQ(parse_answer(socket.read_response(std::chrono::seconds(20))).status, 200);
}

TEST_F(EndpointTest, WaitingCallsLeaveTheEndpointAnswering) {
  set_mode(ai::ApprovalMode::ask);
  open_unreachable_connection();
  constexpr int kWaiting = 32;
  auto sockets = post_apart(kWaiting, insert_call);
  auto approvals = wait_events("agent-approval", kWaiting);
  ASSERT_EQ(approvals.size(), static_cast<std::size_t>(kWaiting));
  for (const auto& a : approvals) {
    EXPECT_EQ(a["item"]["status"], "pending");
    EXPECT_EQ(a["item"]["source"], "mcp");
  }
  // One timer keeps the time of every waiting approval.
  EXPECT_EQ(mg::testing::threads_named("mg-approvals"), 1u);

  // A 33rd call, a read that needs no approval, is answered while they wait
  // (none of them is answered before it).
  auto reply = call_tool("list_connections", Json::object());
  EXPECT_FALSE(reply["result"]["isError"].get<bool>()) << reply.dump();
  EXPECT_EQ(post(R"({"id":1,"method":"ping"})").status, 200);

  // The user approves the first and refuses the others.
  std::set<std::string> denied_items;
  for (std::size_t i = 0; i < approvals.size(); ++i) {
    bool approve = i == 0;
    if (!approve) denied_items.insert(approvals[i]["item"]["id"].get<std::string>());
    ASSERT_TRUE(
        harness.call("ai_approve", {{"requestId", approvals[i]["requestId"]}, {"approved", approve}}).has_value());
  }
  int refused = 0;
  int failed_after_approval = 0;
  for (auto& socket : sockets) {
    auto answer = parse_answer(socket.read_response(std::chrono::seconds(20)));
    ASSERT_EQ(answer.status, 200);
    auto result = Json::parse(answer.body)["result"];
    EXPECT_TRUE(result["isError"].get<bool>());
    std::string text = result["content"][0]["text"];
    if (text == "The user denied this action. Do not retry it unless they ask.") {
      ++refused;
    } else {
      // Approved, it ran and found no server to write to.
      EXPECT_EQ(text.rfind("mongo.unreachable", 0), 0U) << text;
      ++failed_after_approval;
    }
  }
  EXPECT_EQ(refused, kWaiting - 1);
  EXPECT_EQ(failed_after_approval, 1);

  // Every refused item ended "denied" with no output; the approved one ran.
  std::set<std::string> seen_denied;
  for (const auto& e : events("agent-activity")) {
    if (e["item"]["status"] == "denied") {
      EXPECT_TRUE(e["item"]["output"].is_null());
      seen_denied.insert(e["item"]["id"].get<std::string>());
    }
  }
  EXPECT_EQ(seen_denied, denied_items);
  // An answer that comes after the call has ended changes nothing.
  EXPECT_TRUE(harness.call("ai_approve", {{"requestId", approvals[0]["requestId"]}, {"approved", true}}).has_value());
  EXPECT_TRUE(ai->approvals.with([](const auto& map) { return map.empty(); }));
}

TEST_F(EndpointTest, WithSixtyFourWaitingOnlyCallsThatWouldWaitAreRefused) {
  set_mode(ai::ApprovalMode::dangerous);
  open_unreachable_connection();
  constexpr int kWaiting = 64;
  auto sockets = post_apart(kWaiting, insert_call);
  auto approvals = wait_events("agent-approval", kWaiting);
  ASSERT_EQ(approvals.size(), static_cast<std::size_t>(kWaiting));
  // One more write would wait: refused.
  EXPECT_EQ(post(insert_call(kWaiting)).status, 503);
  // Tools that never wait answer, free ones and (in this mode) reads alike.
  for (const char* tool : {"list_connections", "get_user_view", "list_collections", "find"}) {
    auto answer =
        post(Json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", Json{{"name", tool}}}}.dump());
    EXPECT_EQ(answer.status, 200) << tool << ": " << answer.body;
  }
  for (const auto& a : approvals) {
    ASSERT_TRUE(harness.call("ai_approve", {{"requestId", a["requestId"]}, {"approved", false}}).has_value());
  }
  for (auto& socket : sockets) EXPECT_EQ(parse_answer(socket.read_response(std::chrono::seconds(20))).status, 200);
}

TEST_F(EndpointTest, ModesDecideWhichToolsAsk) {
  struct Case {
    ai::ApprovalMode mode;
    const char* tool;
    bool asks;
    Json arguments = Json::object();
  };
  const Case cases[] = {
      {ai::ApprovalMode::ask, "find", true},
      {ai::ApprovalMode::ask, "insert_documents", true, Json{{"documents", "{a: 1}"}}},
      {ai::ApprovalMode::dangerous, "find", false},
      {ai::ApprovalMode::dangerous, "create_index", true, Json{{"keys", "{a: 1}"}}},
      {ai::ApprovalMode::automatic, "update_documents", false},
  };
  open_unreachable_connection();
  for (const auto& c : cases) {
    set_mode(c.mode);
    std::size_t before = events("agent-approval").size();
    mg::testing::RawSocket socket(port());
    std::string body =
        Json{{"id", 1}, {"method", "tools/call"}, {"params", Json{{"name", c.tool}, {"arguments", c.arguments}}}}
            .dump();
    ASSERT_TRUE(socket.send_all(request_bytes("POST", "/mcp", agent_headers(), body)));
    if (c.asks) {
      auto approvals = wait_events("agent-approval", before + 1);
      ASSERT_EQ(approvals.size(), before + 1) << c.tool;
      EXPECT_EQ(approvals.back()["item"]["tool"], c.tool);
      ASSERT_TRUE(
          harness.call("ai_approve", {{"requestId", approvals.back()["requestId"]}, {"approved", false}}).has_value());
    }
    auto answer = parse_answer(socket.read_response(std::chrono::seconds(20)));
    ASSERT_EQ(answer.status, 200) << c.tool;
    std::string text = Json::parse(answer.body)["result"]["content"][0]["text"];
    EXPECT_EQ(text == "The user denied this action. Do not retry it unless they ask.", c.asks) << c.tool << text;
    EXPECT_EQ(events("agent-approval").size(), before + (c.asks ? 1 : 0)) << c.tool;
  }
}

TEST_F(EndpointTest, CallsWhoseClientsLeaveAreWithdrawnAndFreeTheirPlace) {
  set_mode(ai::ApprovalMode::ask);
  open_unreachable_connection();
  // A hundred agents each send a write that waits for the user: 64 wait and
  // the rest are turned away. Which 36 are turned away, how, and when, is up
  // to the scheduler, so the test waits until every call has its outcome (a
  // card, an answer, or its connection closed) before the clients leave.
  constexpr std::size_t kCalls = 100;
  constexpr std::size_t kWaiting = 64;
  auto sockets = post_apart(kCalls, insert_call);
  auto approvals = wait_events("agent-approval", kWaiting);
  ASSERT_EQ(approvals.size(), kWaiting);
  std::vector<bool> answered(sockets.size(), false);
  std::size_t turned_away = 0;
  mg::testing::wait_until(
      [&] {
        for (std::size_t i = 0; i < sockets.size(); ++i) {
          if (answered[i]) continue;
          pollfd ready{sockets[i].fd(), POLLIN, 0};
          if (::poll(&ready, 1, 0) <= 0) continue;
          answered[i] = true;
          ++turned_away;
          // Turned away: answered 503, or closed unanswered by the server's
          // connection cap before its request was read.
          const int status = parse_answer(sockets[i].read_response(std::chrono::seconds(10))).status;
          EXPECT_TRUE(status == 503 || status == -1) << "call " << i << ": " << status;
        }
        return turned_away >= kCalls - kWaiting;
      },
      std::chrono::seconds(30));
  ASSERT_EQ(turned_away, kCalls - kWaiting);
  EXPECT_EQ(events("agent-approval").size(), kWaiting);
  for (auto& socket : sockets) socket.close();

  // Every card is withdrawn: the requests leave the map and each item ends
  // "denied", which is what takes a card off the interface; no call of a
  // client that left ever runs.
  std::set<std::string> announced;
  for (const auto& a : approvals) announced.insert(a["item"]["id"].get<std::string>());
  auto items_with = [&](const char* status) {
    std::set<std::string> ids;
    for (const auto& e : events("agent-activity")) {
      if (e["item"]["status"] == status) ids.insert(e["item"]["id"].get<std::string>());
    }
    return ids;
  };
  auto settled = [&] {
    return items_with("denied") == announced && ai->approvals.with([](const auto& map) { return map.empty(); });
  };
  mg::testing::wait_until(settled, std::chrono::seconds(20));
  EXPECT_EQ(items_with("denied"), announced);
  EXPECT_TRUE(ai->approvals.with([](const auto& map) { return map.empty(); }));

  // The user approves a withdrawn card: nothing runs. (Were it run, its item
  // would pass through "running" within the wait for the approval's reply.)
  ASSERT_TRUE(harness.call("ai_approve", {{"requestId", approvals.front()["requestId"]}, {"approved", true}}));
  EXPECT_TRUE(items_with("running").empty());

  // Their places are free: 64 new calls wait again, none turned away.
  auto again = post_apart(static_cast<int>(kWaiting), insert_call);
  auto later = wait_events("agent-approval", 2 * kWaiting);
  ASSERT_EQ(later.size(), 2 * kWaiting);
  for (std::size_t i = kWaiting; i < later.size(); ++i) {
    ASSERT_TRUE(harness.call("ai_approve", {{"requestId", later[i]["requestId"]}, {"approved", false}}));
  }
  for (auto& socket : again) EXPECT_EQ(parse_answer(socket.read_response(std::chrono::seconds(20))).status, 200);
  EXPECT_TRUE(items_with("running").empty());
}

TEST_F(EndpointTest, StoppingRefusesTheCallsThatWait) {
  set_mode(ai::ApprovalMode::ask);
  open_unreachable_connection();
  mg::testing::RawSocket socket(port());
  ASSERT_TRUE(socket.send_all(request_bytes("POST", "/mcp", agent_headers(), insert_call(1))));
  ASSERT_EQ(wait_events("agent-approval", 1).size(), 1u);
  std::thread stopper([this] { endpoint_->stop(); });
  auto answer = parse_answer(socket.read_response(std::chrono::seconds(10)));
  stopper.join();
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(Json::parse(answer.body)["result"]["content"][0]["text"],
            "The user denied this action. Do not retry it unless they ask.");
  EXPECT_TRUE(ai->approvals.with([](const auto& map) { return map.empty(); }));
  // Nothing listens any more.
  mg::testing::RawSocket late(port());
  EXPECT_FALSE(late.ok());
}

}  // namespace
}  // namespace mg::mcp::testing
