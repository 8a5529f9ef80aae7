#pragma once
// Starting, retuning and stopping the monitoring of a connection, and
// killing one of its server's operations.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/timer_queue.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/reply_spec.hpp"
#include "monitor/perf_monitor.hpp"
#include "state/app_state.hpp"

namespace mg::monitor {

// The interval asked for, clamped to 250 ms .. 60 s; 1 s when not given.
std::chrono::milliseconds interval_from(std::optional<std::uint64_t> interval_ms);

struct PerfSnapshot {
  MonitorSnapshot data;
  std::optional<double> slow_ms;
};

const ipc::ReplySpec<PerfSnapshot>& reply_spec(std::type_identity<PerfSnapshot>);
PerfSnapshot json_sample(std::type_identity<PerfSnapshot>);
using ipc::replies::to_json;

// Creates the connection's monitor and starts its sampler, or gives the
// running monitor the new settings; returns what was gathered so far and the
// server's slowms (the monitor's own threshold while a capture runs).
// Two calls for one connection never create two monitors. No lock is held
// across the server call: the registry is looked up again after it.
// The sampler waits between its cycles on `timers`, the program's timer
// queue (on the application Env's clock).
// Errors: "conn.notConnected" (a running monitor keeps the new settings).
Result<PerfSnapshot> perf_start(const ipc::AppHandle& app, const std::shared_ptr<TimerQueue>& timers,
                                state::AppState& state, std::string_view conn_id,
                                std::optional<std::uint64_t> interval_ms, std::optional<bool> include_idle);

// Removes the connection's monitor and cancels it; nothing when there is
// none.
void perf_stop(state::AppState& state, std::string_view conn_id);

// Kills one operation of the connection's server.
// Errors: "other" for an opid that cannot name an operation (checked before
// the connection is looked up); "conn.notConnected"; the driver's.
Status kill_op(const state::AppState& state, std::string_view conn_id, const mg::Json& opid);

}  // namespace mg::monitor
