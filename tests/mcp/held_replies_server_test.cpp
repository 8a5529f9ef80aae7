// Agents whose calls meet a server that holds its replies: their database
// work stays within the bounds of its own and ends with the calls, and the
// page's own commands answer whatever the agents do. A stand-in in front of
// the test server holds every listCollections for up to 30 s.

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "ai/tool_calls.hpp"
#include "core/executor.hpp"
#include "mcp_fixture.hpp"
#include "mongo/write_fence.hpp"
#include "standin/standin.hpp"
#include "tools/database_tools.hpp"

namespace mg::mcp::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHeldConn = "0b7e1f6a-2c3d-4e5f-8a9b-00000000mcp2";

// The program's threads right now (all named "mg-…"; the stand-in's are
// not, and it starts two per connection the driver opens).
std::size_t program_threads() {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("mg-")) ++count;
  }
  return count;
}

class HeldReplies : public EndpointTest {
 protected:
  void SetUp() override {
    EndpointTest::SetUp();
    auto options =
        standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone);
    ASSERT_TRUE(options.has_value()) << options.error().to_text();
    // Runs on the thread that relays the call's connection: the reply is
    // held until the test lets it go, 30 s at most.
    options->on_message = [this](const Json& body) {
      if (body.empty() || body.begin().key() != "listCollections") return;
      std::unique_lock lock(mutex_);
      ++holding_;
      most_held_ = std::max(most_held_, holding_);
      released_.wait_for(lock, 30s, [this] { return release_; });
      --holding_;
    };
    auto started = standin::StandIn::start(std::move(*options));
    ASSERT_TRUE(started.has_value()) << started.error().to_text();
    standin_ = std::move(*started);
    // Made as the application's connections are: its writes wait for the
    // application's fences.
    auto client = mongo::Client::create(standin_->uri(), *harness.app().state<mongo::ClientOptions>());
    ASSERT_TRUE(client.has_value()) << client.error().to_text();
    client_ = *client;
    harness.state->connections.with_write([&](auto& map) {
      map[kHeldConn] = state::ConnectionEntry{"held", {}, client_};
    });
  }
  void TearDown() override {
    release();
    endpoint_->stop();
    if (client_) client_->shutdown();
    standin_.reset();
  }

  void release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  int holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  int most_held() {
    std::lock_guard lock(mutex_);
    return most_held_;
  }
  bool releasing() {
    std::lock_guard lock(mutex_);
    return release_;
  }

  static std::string list_collections_call(int id) {
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", Json{{"name", "list_collections"},
                                {"arguments", Json{{"connection_id", kHeldConn}, {"database", "admin"}}}}}}
        .dump();
  }
  static std::string insert_call(int id) {
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", Json{{"name", "insert_documents"},
                                {"arguments", Json{{"connection_id", kHeldConn},
                                                   {"database", "shop"},
                                                   {"collection", "orders"},
                                                   {"documents", R"([{"a": 1}])"}}}}}}
        .dump();
  }

  // The application's tool work, right now.
  tools::ToolWorkCounts tool_work() const { return harness.runtime()->tool_work()->counts(); }

  // The page's own listing of the databases, started now.
  std::future<ipc::Reply> page_listing() { return harness.start("list_databases", {{"connId", kHeldConn}}); }

  std::unique_ptr<standin::StandIn> standin_;
  std::shared_ptr<mongo::Client> client_;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  int holding_ = 0;
  int most_held_ = 0;
};

TEST_F(HeldReplies, CallsWhoseClientsLeaveEndTheirDatabaseWork) {
  set_mode(ai::ApprovalMode::automatic);
  // Three times as many agents as the tool work has threads each ask for a
  // listing that the server holds.
  constexpr int kClients = 3 * static_cast<int>(tools::kToolWorkThreads);
  auto sockets = post_apart(kClients, list_collections_call);
  ASSERT_TRUE(mg::testing::wait_until([&] { return holding() >= static_cast<int>(tools::kToolWorkThreads); }, 20s))
      << "held: " << holding();
  // The page lists the databases of the same connection meanwhile.
  auto page = page_listing();
  ASSERT_EQ(page.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(page.get().has_value());
  // A call that ends before its tool (its connection is not open) needs
  // none of the endpoint's call threads, which the held calls keep (more of
  // them wait than there are threads): answered at once.
  auto refused = call_tool("list_databases", Json{{"connection_id", "gone"}});
  EXPECT_EQ(refused["result"]["content"][0]["text"], "Connection 'gone' is not open; call list_connections.");
  EXPECT_FALSE(releasing());
  // No more than the tool work's bound reached the server. (Once calls end,
  // the stand-in still holds their abandoned messages while later calls
  // start: only this moment, before any ends, shows the bound.)
  EXPECT_LE(most_held(), static_cast<int>(tools::kToolWorkThreads));

  // The agents leave. Every call's work ends (the held replies are still
  // held: it ended because its call did) and its connections are closed.
  for (auto& socket : sockets) socket.close();
  EXPECT_TRUE(mg::testing::wait_until([&] { return tool_work().in_flight == 0; }, 20s))
      << "tool runs still in flight: " << tool_work().in_flight;
  EXPECT_FALSE(releasing());
  // The pool's threads stay within its ceiling, the two shares together: a
  // thread that has just ended a call is not idle yet when the next call
  // comes, so the pool may make one more than the agents' share runs.
  EXPECT_LE(tool_work().threads, 2 * tools::kToolWorkThreads);

  // The connection serves the next call at once.
  auto listing = page_listing();
  ASSERT_EQ(listing.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(listing.get().has_value());
}

TEST_F(HeldReplies, AgentsNeverKeepTheCopilotsToolsWaiting) {
  set_mode(ai::ApprovalMode::automatic);
  // Four times as many agents as their share of the tool work has threads
  // ask for a listing that the server holds.
  constexpr int kClients = 4 * static_cast<int>(tools::kToolWorkThreads);
  auto sockets = post_apart(kClients, list_collections_call);
  ASSERT_TRUE(mg::testing::wait_until([&] { return holding() >= static_cast<int>(tools::kToolWorkThreads); }, 20s))
      << "held: " << holding();
  // The copilot's turn calls a tool on the same connection meanwhile (from a
  // thread of its own, as a turn runs): it runs in the copilot's share, and
  // answers while every agent's call is still held.
  auto copilot = std::async(std::launch::async, [&] {
    ai::ToolItem item{"turn-call",  "list_databases",       "", ai::ToolStatus::pending,
                      std::nullopt, ai::ToolSource::copilot};
    return ai::run_tool_call(
        harness.app(), ai::ToolCall{item.id, "list_databases", Json{{"connection_id", kHeldConn}}}, item,
        [](const ai::ToolItem&) {}, nullptr, std::nullopt);
  });
  ASSERT_EQ(copilot.wait_for(20s), std::future_status::ready);
  const ai::ToolCallResult result = copilot.get();
  EXPECT_FALSE(result.failed) << result.text;
  EXPECT_FALSE(releasing());
  EXPECT_EQ(holding(), static_cast<int>(tools::kToolWorkThreads));
  EXPECT_GE(tool_work().agents, tools::kToolWorkThreads);
  for (auto& socket : sockets) socket.close();
  EXPECT_TRUE(mg::testing::wait_until([&] { return tool_work().in_flight == 0; }, 20s))
      << "tool runs still in flight: " << tool_work().in_flight;
}

TEST_F(HeldReplies, WaitingApprovalsAndHeldCallsLeaveThePageItsCapacity) {
  set_mode(ai::ApprovalMode::ask);
  const std::size_t threads_before = program_threads();
  // 64 writes wait for the user's approval, and 64 listings (which ask
  // nobody) meet the held replies.
  constexpr std::size_t kWaiting = 64;
  auto waiting = post_apart(static_cast<int>(kWaiting), insert_call);
  ASSERT_EQ(wait_events("agent-approval", kWaiting).size(), kWaiting);
  auto running = post_apart(64, list_collections_call);
  ASSERT_TRUE(mg::testing::wait_until([&] { return holding() >= static_cast<int>(tools::kToolWorkThreads); }, 20s))
      << "held: " << holding();

  // A waiting approval holds no thread, and the running calls hold only the
  // threads of their bounds: fewer threads were added than calls wait.
  EXPECT_LT(program_threads(), threads_before + kWaiting) << "threads before: " << threads_before;
  // The page's commands on the shared pool answer while all of them wait.
  auto page = page_listing();
  ASSERT_EQ(page.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(page.get().has_value());
  EXPECT_FALSE(releasing());

  // The user refuses every card; each call is answered.
  for (const auto& a : events("agent-approval")) {
    ASSERT_TRUE(harness.call("ai_approve", {{"requestId", a["requestId"]}, {"approved", false}}).has_value());
  }
  for (auto& socket : waiting) EXPECT_EQ(parse_answer(socket.read_response(20s)).status, 200);
  EXPECT_TRUE(ai->approvals.with([](const auto& map) { return map.empty(); }));
}

// Agents' writes that wait for a fence (a write whose outcome is not known
// yet still holds the collection) hold no place of the agents' shares while
// they wait: with as many of them waiting as the agents' calls and tool work
// have places, an agent's find on another collection is answered at once.
TEST_F(HeldReplies, WritesWaitingForAFenceLeaveAgentsTheirPlaces) {
  set_mode(ai::ApprovalMode::automatic);
  mongo::WriteFences& fences = *harness.runtime()->fences();
  mongo::FenceHold held = fences.hold_fence({"shop", "orders", mongo::Writer::import, 1000});
  constexpr int kWriters = static_cast<int>(tools::kToolWorkThreads);
  auto writers = post_apart(kWriters, insert_call);
  ASSERT_TRUE(mg::testing::wait_until([&] { return fences.fence_waits().size() == kWriters; }, 20s))
      << "waiting: " << fences.fence_waits().size();
  // The find goes to the server directly (the stand-in holds listings).
  auto direct = mongo::Client::create(mg::testing::test_server_uri(), *harness.app().state<mongo::ClientOptions>());
  ASSERT_TRUE(direct.has_value()) << direct.error().to_text();
  harness.state->connections.with_write([&](auto& map) {
    map["direct"] = state::ConnectionEntry{"direct", {}, *direct};
  });
  const auto asked = std::chrono::steady_clock::now();
  auto found = call_tool(
      "find", Json{{"connection_id", "direct"}, {"database", "shop"}, {"collection", "customers"}, {"filter", "{}"}});
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_FALSE(found["result"].value("isError", true)) << found.dump();
  // Answered by the server at once, not after a writer's wait.
  EXPECT_LT(took, 10s);
  EXPECT_EQ(fences.fence_waits().size(), static_cast<std::size_t>(kWriters)) << "a writer's wait ended";
  held.release();
  for (auto& socket : writers) {
    auto answer = parse_answer(socket.read_response(20s));
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
  EXPECT_TRUE(mg::testing::wait_until([&] { return fences.fence_waits().empty(); }, 20s));
}

}  // namespace
}  // namespace mg::mcp::testing
