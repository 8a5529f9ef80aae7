#include "mcp/server.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/executor.hpp"
#include "core/mutex.hpp"
#include "mcp/endpoint.hpp"
#include "mcp/mcp_events.hpp"
#include "platform/env.hpp"

namespace mg::mcp {
namespace {

void emit_status(const ipc::AppHandle& app, const ai::AiState& ai) {
  ipc::emit(app, McpStatusChange{ai::mcp_status_view(ai)});
}

// Takes the running server out of the state; the caller drops it outside
// the lock, which stops it.
std::shared_ptr<void> take_server(ai::McpState& state) { return std::exchange(state.server, nullptr); }

// The server `server` of generation `generation` stopped serving with
// `error`. Only the server still stored for the current generation changes
// the state: it is dropped and "mcp.serve" recorded. A server that a later
// or overlapping start replaced, or that a stop took away, ends quietly
// (closing its listener may well look like a failure).
void record_serve_failure(const ipc::AppHandle& app, std::uint64_t generation, const void* server,
                          const std::string& error) {
  auto ai_state = app.state<ai::AiState>();
  if (!ai_state) return;
  bool current = false;
  std::shared_ptr<void> failed = ai_state->mcp.with([&](ai::McpState& state) -> std::shared_ptr<void> {
    if (state.generation != generation || state.server.get() != server) return nullptr;
    current = true;
    state.error = AppError("mcp.serve").with_detail(error);
    return take_server(state);
  });
  failed.reset();
  if (current) emit_status(app, *ai_state);
}

// Joins the two halves of a serving task's end: the generation it carries
// is known only once its server is stored, and its server may fail before
// that. Whichever comes second hands the failure to the application's work
// shares (the failure arrives on the server's own thread, which cannot stop
// it).
class ServeWatch {
 public:
  explicit ServeWatch(ipc::AppHandle app) : app_(std::move(app)) {}

  void failed(const std::string& error) {
    MutexLock lock(mutex_);
    if (error_) return;
    error_ = error;
    report_if_ready();
  }
  void stored(std::uint64_t generation, const void* server) {
    MutexLock lock(mutex_);
    generation_ = generation;
    server_ = server;
    report_if_ready();
  }

 private:
  void report_if_ready() MG_REQUIRES(mutex_) {
    if (!generation_ || !error_) return;
    (void)spawn_work(app_.state<WorkShares>().get(), CallerKind::mcp_start,
                     [app = app_, generation = *generation_, server = server_, error = *error_] {
                       record_serve_failure(app, generation, server, error);
                     });
  }

  ipc::AppHandle app_;
  Mutex mutex_;
  std::optional<std::uint64_t> generation_ MG_GUARDED_BY(mutex_);
  // Compared, never followed: the server may be gone by then.
  const void* server_ MG_GUARDED_BY(mutex_) = nullptr;
  std::optional<std::string> error_ MG_GUARDED_BY(mutex_);
};

}  // namespace

void start_mcp_server(const ipc::AppHandle& app) {
  auto ai_state = app.state<ai::AiState>();
  if (!ai_state) return;
  // Starts run one at a time: two overlapping saves would otherwise both
  // find no server to stop, and the second bind of the same port fail while
  // the first server keeps it. Held across the bind on purpose; it guards
  // no shared data, only the order of starts, which are rare.
  static std::mutex start_order;
  std::lock_guard in_order(start_order);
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
  auto watch = std::make_shared<ServeWatch>(app);
  // Without the application's Env the start fails and says so.
  const auto env = app.state<platform::Env>();
  auto endpoint = Endpoint::start(app, env ? env->clock : nullptr, settings.mcp_port,
                                  [watch](const std::string& error) { watch->failed(error); });
  if (!endpoint) {
    // A thread the system refused is said as such: the port is not to blame.
    AppError error = endpoint.error().code() == "noThread" ? endpoint.error()
                                                           : AppError("mcp.bind").with_param("port", settings.mcp_port);
    if (error.code() == "mcp.bind" && endpoint.error().detail()) error.with_detail(*endpoint.error().detail());
    ai_state->mcp.with([&](ai::McpState& state) { state.error = std::move(error); });
    emit_status(app, *ai_state);
    return;
  }
  std::shared_ptr<void> running = std::shared_ptr<Endpoint>(std::move(*endpoint));
  const void* server = running.get();
  // An overlapping start may have stored a server meanwhile: the last one
  // stored is the one that keeps running.
  std::uint64_t generation = 0;
  std::shared_ptr<void> replaced = ai_state->mcp.with([&](ai::McpState& state) {
    generation = state.generation;
    return std::exchange(state.server, std::move(running));
  });
  replaced.reset();
  emit_status(app, *ai_state);
  watch->stored(generation, server);
}

void stop_mcp_server(const ipc::AppHandle& app) {
  auto ai_state = app.state<ai::AiState>();
  if (!ai_state) return;
  std::shared_ptr<void> previous = ai_state->mcp.with([](ai::McpState& state) { return take_server(state); });
  previous.reset();
}

void install_mcp_server(ai::AiState& ai) { ai.start_mcp_server = start_mcp_server; }

namespace {

// The endpoint's start found no thread to run on: it does not listen.
void record_start_refused(const ipc::AppHandle& app) {
  auto ai_state = app.state<ai::AiState>();
  if (!ai_state || !ai::settings_snapshot(*ai_state).mcp_enabled) return;
  ai_state->mcp.with([](ai::McpState& state) {
    state.error = AppError("noThread").with_param("thread", "mg-mcp-start").with_detail("the endpoint's start");
  });
  emit_status(app, *ai_state);
}

}  // namespace

void spawn_mcp_start(const ipc::AppHandle& app) {
  // With no thread for its start the endpoint does not listen: the status
  // says why.
  if (!spawn_work(app.state<WorkShares>().get(), CallerKind::mcp_start, [app] { start_mcp_server(app); })) {
    record_start_refused(app);
  }
}

}  // namespace mg::mcp
