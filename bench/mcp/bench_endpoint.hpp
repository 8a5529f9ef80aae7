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

#include "ai/ai_state.hpp"
#include "app/setup.hpp"
#include "ipc/app_handle.hpp"
#include "mcp/endpoint.hpp"
#include "state/app_state.hpp"
#include "vault/credential_store.hpp"

namespace mg::bench {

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
