#pragma once
// The application as start-up builds it (the harness), the MCP endpoint in
// front of it on a free port, a page that records the events it emits, and
// a raw client that sends exactly the request it is given.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "ai/ai_state.hpp"
#include "ai/user_view.hpp"
#include "app_harness.hpp"
#include "ipc/recording_page.hpp"
#include "mcp/endpoint.hpp"
#include "mongo/client.hpp"
#include "net/raw_socket.hpp"
#include "state/app_state.hpp"

namespace mg::mcp::testing {

using Json = mg::Json;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = -1;
  std::string head;
  std::string body;
};

inline HttpAnswer parse_answer(const std::optional<std::string>& raw) {
  HttpAnswer answer;
  answer.status = mg::testing::status_of(raw);
  if (raw) {
    auto end = raw->find("\r\n\r\n");
    answer.head = raw->substr(0, end);
    answer.body = mg::testing::body_of(raw);
  }
  return answer;
}

// A request as bytes: the request line, the headers as given, and the
// Content-Length of the body.
inline std::string request_bytes(const std::string& method, const std::string& path, const Headers& headers,
                                 const std::string& body) {
  std::string out = method;
  out += " ";
  out += path;
  out += " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

// A free loopback port right now (bound, read, released); 0 when none.
inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  bool found = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  return found ? ntohs(address.sin_port) : 0;
}

class AppWithEvents {
 public:
  AppWithEvents() {
    page_ = std::make_shared<mg::testing::RecordingPage>();
    listen();
    ai = harness.app().state<ai::AiState>();
  }
  // The page listens to the events of agents' calls (it does from the start).
  void listen() {
    for (const char* event : {"agent-activity", "agent-approval", "mcp-status"}) {
      harness.app().events().listen(event, page_, 1);
    }
  }
  // The page no longer listens to any event.
  void stop_listening() { harness.app().events().forget(page_.get()); }
  // The payloads of `event` so far, in order.
  std::vector<Json> events(const std::string& event) const {
    std::vector<Json> out;
    for (const auto& [callback, message] : page_->messages()) {
      if (message["event"] == event) out.push_back(message["payload"]);
    }
    return out;
  }
  // Waits up to 20 s until `event` has been seen `count` times.
  std::vector<Json> wait_events(const std::string& event, std::size_t count) const {
    std::vector<Json> seen;
    mg::testing::wait_until(
        [&] {
          seen = events(event);
          return seen.size() >= count;
        },
        std::chrono::seconds(20));
    return seen;
  }
  std::string token() const { return ai::settings_snapshot(*ai).mcp_token; }
  // One open connection, to a port where no server listens: the calls have
  // a target (a call without one fails before any approval) and fail fast
  // once they run.
  void open_unreachable_connection() {
    auto client = mongo::Client::create("mongodb://127.0.0.1:9/?serverSelectionTimeoutMS=100");
    ASSERT_TRUE(client.has_value());
    harness.state->connections.with_write([&](auto& map) {
      map["unreachable"] = state::ConnectionEntry{"unreachable", {}, *client};
    });
    // The user looks at a collection there, so a call names all it needs
    // before its approval.
    ai::set_user_view(*ai, Json{{"connId", "unreachable"}, {"db", "shop"}, {"coll", "orders"}});
  }
  void set_mode(ai::ApprovalMode mode) {
    ai->settings.with([&](ai::Settings& s) { s.approval = mode; });
  }

  mg::testing::AppHarness harness;
  std::shared_ptr<ai::AiState> ai;

 private:
  std::shared_ptr<mg::testing::RecordingPage> page_;
};

class EndpointTest : public ::testing::Test, public AppWithEvents {
 protected:
  void SetUp() override {
    auto started = Endpoint::start(harness.app(), real_clock(), 0);
    ASSERT_TRUE(started.has_value()) << started.error().to_text();
    endpoint_ = std::move(*started);
  }

  int port() const { return endpoint_->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  // The headers of a well-formed request from an agent.
  Headers agent_headers() const {
    return {{"Host", host()}, {"Content-Type", "application/json"}, {"Authorization", "Bearer " + token()}};
  }

  HttpAnswer send(const std::string& method, const std::string& path, const Headers& headers, const std::string& body,
                  std::chrono::milliseconds wait = std::chrono::seconds(20)) const {
    mg::testing::RawSocket socket(port());
    if (!socket.ok() || !socket.send_all(request_bytes(method, path, headers, body))) return {};
    return parse_answer(socket.read_response(wait));
  }
  HttpAnswer post(const std::string& body) const { return send("POST", "/mcp", agent_headers(), body); }
  // `count` agents, each posting body(i) on a connection of its own; their
  // sockets, left open for the answers.
  std::vector<mg::testing::RawSocket> post_apart(int count, const std::function<std::string(int)>& body) const {
    std::vector<mg::testing::RawSocket> sockets;
    for (int i = 0; i < count; ++i) {
      sockets.emplace_back(port());
      EXPECT_TRUE(sockets.back().send_all(request_bytes("POST", "/mcp", agent_headers(), body(i)))) << i;
    }
    return sockets;
  }
  // One JSON-RPC request that must be answered 200; its reply.
  Json rpc(const Json& message) const {
    auto answer = post(message.dump());
    EXPECT_EQ(answer.status, 200) << message.dump() << " -> " << answer.body;
    return answer.status == 200 ? Json::parse(answer.body) : Json();
  }
  Json call_tool(const std::string& name, const Json& arguments) const {
    return rpc(Json{{"jsonrpc", "2.0"},
                    {"id", 7},
                    {"method", "tools/call"},
                    {"params", Json{{"name", name}, {"arguments", arguments}}}});
  }

  std::unique_ptr<Endpoint> endpoint_;
};

}  // namespace mg::mcp::testing
