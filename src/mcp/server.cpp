#include "mcp/server.hpp"

#include <memory>
#include <utility>

#include "core/executor.hpp"
#include "ipc/events.hpp"
#include "mcp/endpoint.hpp"

namespace mg::mcp {
namespace {

void emit_status(const ipc::AppHandle& app, const ai::AiState& ai) {
  ipc::emit(app, ipc::McpStatusChange{ai::mcp_status(ai)});
}

// Takes the running server out of the state; the caller drops it outside
// the lock, which stops it.
std::shared_ptr<void> take_server(ai::McpState& state) { return std::exchange(state.server, nullptr); }

}  // namespace

void start_mcp_server(const ipc::AppHandle& app) {
  auto ai_state = app.state<ai::AiState>();
  if (!ai_state) return;
  const ai::Settings settings = ai::settings_snapshot(*ai_state);
  std::shared_ptr<void> previous = ai_state->mcp.with([](ai::McpState& state) {
    state.error.reset();
    ++state.generation;
    return take_server(state);
  });
  // Stopping closes the old listener at once, so the same port can be bound
  // again right after.
  previous.reset();
  if (!settings.mcp_enabled) {
    emit_status(app, *ai_state);
    return;
  }
  auto endpoint = Endpoint::start(app, settings.mcp_port);
  if (!endpoint) {
    AppError error = AppError("mcp.bind").with_param("port", settings.mcp_port);
    if (endpoint.error().detail()) error.with_detail(*endpoint.error().detail());
    ai_state->mcp.with([&](ai::McpState& state) { state.error = error.to_json(); });
    emit_status(app, *ai_state);
    return;
  }
  std::shared_ptr<void> running = std::shared_ptr<Endpoint>(std::move(*endpoint));
  // An overlapping start may have stored a server meanwhile: the last one
  // stored is the one that keeps running.
  std::shared_ptr<void> replaced =
      ai_state->mcp.with([&](ai::McpState& state) { return std::exchange(state.server, std::move(running)); });
  replaced.reset();
  emit_status(app, *ai_state);
}

void stop_mcp_server(const ipc::AppHandle& app) {
  auto ai_state = app.state<ai::AiState>();
  if (!ai_state) return;
  std::shared_ptr<void> previous = ai_state->mcp.with([](ai::McpState& state) { return take_server(state); });
  previous.reset();
}

void install_mcp_server(ai::AiState& ai) { ai.start_mcp_server = start_mcp_server; }

void spawn_mcp_start(const ipc::AppHandle& app) {
  Executor::shared().spawn([app] { start_mcp_server(app); });
}

}  // namespace mg::mcp
