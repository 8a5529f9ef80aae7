#pragma once
// The application as start-up builds it, in a throw-away data folder, with
// the MCP endpoint in front of it on a free port: what the MCP benchmarks
// measure. Ends the program with a message when either cannot start.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <poll.h>

#include <atomic>
#include <thread>

#include "ai/ai_state.hpp"
#include "app/setup.hpp"
#include "host/desktop_shell.hpp"
#include "host/http_door.hpp"
#include "host/platform_commands.hpp"
#include "ipc/app_handle.hpp"
#include "mcp/endpoint.hpp"
#include "net/raw_socket.hpp"
#include "net/socket_frames.hpp"
#include "state/app_state.hpp"
#include "vault/credential_store.hpp"

namespace mg::bench {

// A page of the interface listening to the agents' activity, as the
// interface always does while it is open: the loopback host over the same
// application, and one page's socket that listens to "agent-activity" and
// reads everything it is sent on a thread of its own.
class ListeningPage {
 public:
  explicit ListeningPage(const ipc::AppHandle& app) {
    auto table = std::make_shared<ipc::CommandTable>();
    host::register_platform_commands(*table, "0.0.0");
    app.states().manage<host::DesktopShell>(std::make_shared<host::TestDesktopShell>(false));
    auto dispatcher = std::make_shared<ipc::Dispatcher>(table, app);
    auto bridge = std::make_shared<host::Bridge>(dispatcher, host::CommandAccess::builtin());
    static const host::AssetTable no_assets({}, {}, {});
    auto door = host::HttpDoor::start(host::HttpDoor::Options{}, mg::real_clock(), bridge, no_assets);
    if (!door) return;
    door_ = std::move(*door);
    socket_ = std::make_unique<mg::testing::RawSocket>(door_->port());
    std::string rest;
    if (!socket_->send_all(mg::testing::socket_upgrade(door_->port(), door_->token(), "bench-page-1")) ||
        !socket_->read_head(rest).starts_with("HTTP/1.1 101") ||
        !socket_->send_all(mg::testing::client_frame(
            0x1,
            "1 plugin:event|listen\n{\"event\": \"agent-activity\", \"target\": {\"kind\": \"Any\"}, "
            "\"handler\": 1}"))) {
      return;
    }
    reader_ = std::thread([this, rest = std::move(rest)]() mutable { read(std::move(rest)); });
    // The listener is in place once the call is answered.
    for (int i = 0; i < 500 && app.events().size() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    listening_ = app.events().size() != 0;
  }
  ~ListeningPage() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (door_) door_->stop();
  }
  bool listening() const { return listening_; }
  // Socket messages the page has read so far, and the back end's messages
  // they carried (several in one when they waited together).
  std::size_t socket_messages() const { return socket_messages_; }
  std::size_t messages() const { return messages_; }

 private:
  void read(std::string buffer) {
    while (!stop_) {
      while (auto frame = mg::testing::take_frame(buffer)) {
        if (frame->opcode == 0x9) (void)socket_->send_all(mg::testing::client_frame(0xA, frame->payload));
        if (frame->opcode != 0x1) continue;
        ++socket_messages_;
        for (auto at = frame->payload.find("{\"n\":"); at != std::string::npos;
             at = frame->payload.find("{\"n\":", at + 1)) {
          ++messages_;
        }
      }
      std::string more = socket_->read_some(std::chrono::milliseconds(100));
      buffer += more;
    }
  }

  std::unique_ptr<host::HttpDoor> door_;
  std::unique_ptr<mg::testing::RawSocket> socket_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> socket_messages_{0};
  std::atomic<std::size_t> messages_{0};
  bool listening_ = false;
};

class BenchEndpoint {
 public:
  explicit BenchEndpoint(const std::string& name)
      : folder_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
        app_(std::make_shared<ipc::StateRegistry>(), std::make_shared<ipc::EventSink>()) {
    app_.states().manage(std::make_shared<state::AppState>());
    auto ready = app::setup_states(
        app_.states(),
        app::SetupInputs{folder_, std::make_unique<vault::MemoryCredentialStore>(), {64, 1, 1}, nullptr});
    if (!ready) fail("setup failed: " + ready.error().to_text());
    runtime_ = std::move(*ready);
    auto endpoint = mcp::Endpoint::start(app_, mg::real_clock(), 0);
    if (!endpoint) fail("the endpoint did not start: " + endpoint.error().to_text());
    endpoint_ = std::move(*endpoint);
  }
  ~BenchEndpoint() {
    endpoint_->stop();
    std::filesystem::remove_all(folder_);
  }
  BenchEndpoint(const BenchEndpoint&) = delete;
  BenchEndpoint& operator=(const BenchEndpoint&) = delete;

  const ipc::AppHandle& app() const { return app_; }
  ai::AiState& ai() const { return *app_.state<ai::AiState>(); }
  int port() const { return endpoint_->port(); }
  std::string token() const { return ai::settings_snapshot(ai()).mcp_token; }

 private:
  [[noreturn]] static void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
  }

  std::filesystem::path folder_;
  std::unique_ptr<app::Runtime> runtime_;
  ipc::AppHandle app_;
  std::unique_ptr<mcp::Endpoint> endpoint_;
};

}  // namespace mg::bench
