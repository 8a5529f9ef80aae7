// The server's life cycle as the application drives it: at start-up, when
// the settings move it, and at the end; each start reported by "mcp-status".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mcp/server.hpp"
#include "mcp_fixture.hpp"
#include "refused_threads.hpp"

namespace mg::mcp::testing {
namespace {

class McpLifecycle : public ::testing::Test, public AppWithEvents {
 protected:
  void TearDown() override { stop_mcp_server(harness.app()); }

  // The settings form's values with the MCP switch and port changed.
  Json settings_form(bool enabled, int port) const {
    return Json{{"provider", "anthropic"},
                {"models", Json{{"anthropic", "a"}, {"openai", "b"}, {"ollama", "c"}}},
                {"openaiBaseUrl", "https://api.openai.com/v1"},
                {"ollamaBaseUrl", "http://localhost:11434/v1"},
                {"approval", "ask"},
                {"mcpEnabled", enabled},
                {"mcpPort", port}};
  }
  void configure(bool enabled, int port) {
    ai->settings.with([&](ai::Settings& s) {
      s.mcp_enabled = enabled;
      s.mcp_port = static_cast<std::uint16_t>(port);
    });
  }
  int ping(int port) const {
    mg::testing::RawSocket socket(port);
    if (!socket.ok()) return -1;
    Headers headers{{"Host", "127.0.0.1:" + std::to_string(port)},
                    {"Content-Type", "application/json"},
                    {"Authorization", "Bearer " + token()}};
    socket.send_all(request_bytes("POST", "/mcp", headers, R"({"id":1,"method":"ping"})"));
    return parse_answer(socket.read_response(std::chrono::seconds(10))).status;
  }
  Json last_status() const {
    auto statuses = events("mcp-status");
    return statuses.empty() ? Json() : statuses.back();
  }
};

// A start that the system refuses a thread does not listen, and its status
// says so: "noThread", not a port that could not be opened.
TEST_F(McpLifecycle, AStartRefusedAThreadSaysNoThread) {
  int port = free_port();
  configure(true, port);
  {
    mg::testing::RefusedThreads refusing("mcp-io");
    start_mcp_server(harness.app());
  }
  const Json status = last_status();
  EXPECT_FALSE(status["running"].get<bool>()) << status.dump();
  EXPECT_EQ(status["error"]["code"], "noThread") << status.dump();
  EXPECT_EQ(ping(port), -1);
  // Given its threads, the next start listens.
  start_mcp_server(harness.app());
  EXPECT_TRUE(last_status()["running"].get<bool>());
  EXPECT_EQ(ping(port), 200);
}

TEST_F(McpLifecycle, DisabledAtStartUpListensNowhere) {
  int port = free_port();
  configure(false, port);
  start_mcp_server(harness.app());
  auto statuses = events("mcp-status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(
      statuses[0].dump(),
      Json({{"enabled", false}, {"port", port}, {"token", token()}, {"running", false}, {"error", nullptr}}).dump());
  EXPECT_EQ(ping(port), -1);
  // The second start: the harness started the application as the program
  // does, its settings off.
  EXPECT_EQ(ai->mcp.with([](const ai::McpState& m) { return m.generation; }), 2u);
}

TEST_F(McpLifecycle, SettingsCommandsStartMoveAndStopTheServer) {
  int first = free_port();
  ASSERT_TRUE(harness.call("ai_save_settings", {{"settings", settings_form(true, first)}}).has_value());
  EXPECT_TRUE(last_status()["running"].get<bool>());
  EXPECT_EQ(last_status()["port"], first);
  EXPECT_EQ(ping(first), 200);

  // Another port: the old one is free, the new one serves.
  int second = free_port();
  ASSERT_TRUE(harness.call("ai_save_settings", {{"settings", settings_form(true, second)}}).has_value());
  EXPECT_EQ(ping(first), -1);
  EXPECT_EQ(ping(second), 200);
  EXPECT_EQ(events("mcp-status").size(), 2u);

  // A new token applies at once, without a restart or an event.
  ASSERT_TRUE(harness.call("ai_regenerate_mcp_token", Json::object()).has_value());
  EXPECT_EQ(ping(second), 200);
  EXPECT_EQ(events("mcp-status").size(), 2u);

  // Switched off: nothing listens, and the event says so.
  ASSERT_TRUE(harness.call("ai_save_settings", {{"settings", settings_form(false, second)}}).has_value());
  EXPECT_EQ(ping(second), -1);
  EXPECT_FALSE(last_status()["running"].get<bool>());
  EXPECT_TRUE(last_status()["error"].is_null());
  EXPECT_EQ(events("mcp-status").size(), 3u);
}

TEST_F(McpLifecycle, APortInUseIsReportedAndStopsTheOldServer) {
  int first = free_port();
  configure(true, first);
  start_mcp_server(harness.app());
  ASSERT_EQ(ping(first), 200);

  // Another program holds the port we move to.
  AppWithEvents other;
  auto holder = Endpoint::start(other.harness.app(), real_clock(), 0);
  ASSERT_TRUE(holder.has_value());
  int taken = (*holder)->port();
  configure(true, taken);
  start_mcp_server(harness.app());
  Json status = last_status();
  EXPECT_FALSE(status["running"].get<bool>());
  EXPECT_EQ(status["error"]["code"], "mcp.bind");
  EXPECT_EQ(status["error"]["params"].dump(), Json({{"port", std::to_string(taken)}}).dump());
  EXPECT_TRUE(status["error"]["detail"].is_string());
  EXPECT_EQ(ping(first), -1);

  // The next start clears the error.
  (*holder)->stop();
  start_mcp_server(harness.app());
  EXPECT_TRUE(last_status()["running"].get<bool>());
  EXPECT_TRUE(last_status()["error"].is_null());
  EXPECT_EQ(ping(taken), 200);
}

// Saves that overlap start one after the other: each finds the server the
// one before it stored, so the same port is bound again rather than found
// taken, and the last start leaves one server running without an error.
TEST_F(McpLifecycle, OverlappingStartsOnOnePortLeaveOneServerRunning) {
  int port = free_port();
  configure(true, port);
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> starts;
    starts.reserve(4);
    for (int i = 0; i < 4; ++i) starts.emplace_back([this] { start_mcp_server(harness.app()); });
    for (auto& start : starts) start.join();
    Json status = ai::mcp_status(*ai);
    EXPECT_TRUE(status["running"].get<bool>()) << "round " << round << ": " << status.dump();
    EXPECT_TRUE(status["error"].is_null()) << "round " << round << ": " << status.dump();
    EXPECT_EQ(ping(port), 200) << "round " << round;
  }
}

// The listening socket of this process on 127.0.0.1:`port`, or -1.
int listening_socket(int port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    if (address.sin_family == AF_INET && ntohs(address.sin_port) == port) return fd;
  }
  return -1;
}

// A listener that stops listening under the running server: the failure is
// recorded as "mcp.serve" and announced; the next start serves again.
TEST_F(McpLifecycle, AServerThatFailsWhileServingIsReported) {
  int port = free_port();
  configure(true, port);
  start_mcp_server(harness.app());
  ASSERT_EQ(ping(port), 200);
  int fd = listening_socket(port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
  auto statuses = wait_events("mcp-status", 2);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_FALSE(statuses[1]["running"].get<bool>());
  EXPECT_EQ(statuses[1]["error"]["code"], "mcp.serve");
  EXPECT_EQ(statuses[1]["error"]["params"].dump(), "{}");
  EXPECT_TRUE(statuses[1]["error"]["detail"].is_string());
  EXPECT_FALSE(ai::mcp_status(*ai)["running"].get<bool>());

  start_mcp_server(harness.app());
  EXPECT_TRUE(last_status()["running"].get<bool>());
  EXPECT_TRUE(last_status()["error"].is_null());
  EXPECT_EQ(ping(port), 200);
}

TEST_F(McpLifecycle, StopsWithTheApplication) {
  int port = free_port();
  configure(true, port);
  spawn_mcp_start(harness.app());
  auto statuses = wait_events("mcp-status", 1);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(statuses[0]["running"].get<bool>());
  EXPECT_EQ(ping(port), 200);
  stop_mcp_server(harness.app());
  EXPECT_EQ(ping(port), -1);
  EXPECT_FALSE(ai::mcp_status(*ai)["running"].get<bool>());
}

}  // namespace
}  // namespace mg::mcp::testing
