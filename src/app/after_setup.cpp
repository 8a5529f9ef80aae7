#include "app/after_setup.hpp"

#include <chrono>
#include <utility>

#include "analysis/pattern_capture.hpp"
#include "mcp/server.hpp"
#include "monitor/perf_monitor.hpp"
#include "platform/env.hpp"
#include "state/app_state.hpp"
#include "transfer/fence_waits.hpp"

namespace mg::app {
namespace {

// How long the end gives the MCP endpoint's stop and the monitors' end:
// the exit's own grace bounds both.
constexpr std::chrono::seconds kStopBound{3};

void cancel_monitors(state::AppState& state) {
  state.monitors.with([](const auto& map) {
    for (const auto& entry : map) entry.second->cancel();
  });
}

// The owners of the work that the program's states start: the MCP endpoint
// and the monitors of open connections. The states set up by the setup hook
// register their own (setup.cpp), the jobs theirs (AppState), the runtime
// its pieces (runtime.cpp).
std::vector<OwnerRegistration> register_state_owners(const ipc::AppHandle& app) {
  std::vector<OwnerRegistration> owners;
  owners.push_back(register_owner(Owner{.name = "MCP endpoint",
                                        .stage = EndStage::agents,
                                        .cancel = {},
                                        .stop =
                                            [app](Deadline) {
                                              mcp::stop_mcp_server(app);
                                              return true;
                                            },
                                        .bound = kStopBound,
                                        .in_driver = {}}));
  // A capture's profiler settings are put back on its server, then the
  // samplers end at their next wake-up, their monitors cancelled.
  owners.push_back(register_owner(Owner{.name = "monitors",
                                        .stage = EndStage::looks,
                                        .cancel = {},
                                        .stop =
                                            [app](Deadline) {
                                              auto state = app.state<state::AppState>();
                                              auto env = app.state<platform::Env>();
                                              if (!state) return true;
                                              if (env) analysis::restore_captures_at_exit(*state, *env->clock);
                                              cancel_monitors(*state);
                                              return true;
                                            },
                                        .bound = kStopBound,
                                        .in_driver = {}}));
  return owners;
}

}  // namespace

AfterSetup start_after_setup(const ipc::AppHandle& app, Runtime& runtime, McpStart mcp) {
  AfterSetup started{register_state_owners(app), transfer::announce_fence_waits(app, *runtime.fences())};
  analysis::watch_left_captures(app);
  if (mcp == McpStart::before_return) {
    mcp::start_mcp_server(app);
  } else {
    mcp::spawn_mcp_start(app);
  }
  return started;
}

}  // namespace mg::app
