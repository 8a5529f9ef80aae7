/*
 * Keeps at most one live monitor per connection in the registry `state.monitors`: a start retunes
 * the live one or creates one with its sampler and close hook, and a stop cancels and erases it.
 * The server's slowms is read outside the registry lock, so a start looks at the registry both
 * before and after that call. The command handlers at the end pass decoded arguments on to these
 * functions, and the specs describe the arguments and the reply in JSON.
 */
#include "monitor/perf_commands.hpp"

#include "state/close_hooks.hpp"

#include <algorithm>
#include <memory>

#include "monitor/current_ops.hpp"
#include "monitor/handlers.hpp"
#include "monitor/own_calls.hpp"
#include "monitor/reply_reading.hpp"
#include "monitor/sampler.hpp"
#include "monitor/slow_threshold.hpp"

namespace mg::monitor {

using Json = mg::Json;

std::chrono::milliseconds interval_from(std::optional<std::uint64_t> interval_ms) {
  if (!interval_ms) return kDefaultInterval;
  const auto lo = static_cast<std::uint64_t>(kMinInterval.count());
  const auto hi = static_cast<std::uint64_t>(kMaxInterval.count());
  // Clamped while still unsigned, so a huge value cannot turn negative in the cast. 0 gives 250 ms
  // rather than the default, 5000 stays 5000, and 90000 gives 60000.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::clamp(*interval_ms, lo, hi)));
}

// The getters reach into the nested `data`, so history, header and slow stand beside slowMs at the
// top level of the reply. The spec is static because a reference to it is returned.
const ipc::ReplySpec<PerfSnapshot>& reply_spec(std::type_identity<PerfSnapshot>) {
  using namespace ipc::replies;
  using S = PerfSnapshot;
  static const ipc::ReplySpec<S> spec{
      "PerfSnapshot",
      {field(
           "history", [](const S& s) -> const auto& { return s.data.history; }),
       field(
           "header", [](const S& s) -> const auto& { return s.data.header; }),
       field(
           "slow", [](const S& s) -> const auto& { return s.data.slow; }),
       field("slowMs", &S::slow_ms, "The slow-operation threshold; null when the server's could not be read.")}};
  return spec;
}

// Gives each list one element and sets each optional, so the sample also shows the JSON form of
// the nested records.
PerfSnapshot json_sample(std::type_identity<PerfSnapshot>) {
  PerfSnapshot snapshot;
  snapshot.data.history = {json_sample(std::type_identity<PerfSample>{})};
  snapshot.data.header = json_sample(std::type_identity<ServerStatusReading>{});
  snapshot.data.slow = {json_sample(std::type_identity<SlowOp>{})};
  snapshot.slow_ms = 100;
  return snapshot;
}

namespace {

// Gives null both for a missing monitor and for a registered one whose token is cancelled. The
// shared pointer is copied under the registry lock, so the monitor stays valid for the caller even
// when perf_stop erases its entry right after.
std::shared_ptr<PerfMonitor> live_monitor(state::AppState& state, std::string_view conn_id) {
  return state.monitors.with([&](auto& monitors) -> std::shared_ptr<PerfMonitor> {
    auto it = monitors.find(std::string(conn_id));
    if (it == monitors.end() || !it->second->live()) return nullptr;
    return it->second;
  });
}

// The running monitor's answer: the new settings, its data, and the slowms
// (its own threshold while a capture runs, else the server's).
Result<PerfSnapshot> retune(state::AppState& state, std::string_view conn_id, PerfMonitor& monitor,
                            MonitorSettings settings, std::optional<std::optional<double>> server_slowms) {
  // Stored before the client lookup below, the step that can fail, so the monitor has the new
  // settings even when this call returns an error.
  monitor.set_settings(settings);
  PerfSnapshot snapshot{monitor.snapshot(), std::nullopt};
  if (monitor.capture_active()) {
    snapshot.slow_ms = monitor.slow_threshold();
    return snapshot;
  }
  // The outer optional tells whether the caller has already asked the server, the inner one
  // whether that gave a value. An outer value holding none is therefore passed on as none, without
  // asking again.
  if (server_slowms) {
    snapshot.slow_ms = *server_slowms;
    return snapshot;
  }
  std::shared_ptr<mongo::Client> client = TRY(state::client_by_conn_id(state, conn_id));
  snapshot.slow_ms = read_server_slowms(*client);
  return snapshot;
}

// What the connection's close runs for `monitor`: a capture still recorded
// (its own hook ran first) puts its settings back, a failure of that being
// ignored, and only then does the monitor end.
state::CloseHook end_on_close(const std::shared_ptr<PerfMonitor>& monitor, std::shared_ptr<mongo::Client> client) {
  // The monitor is held weakly, so the hook does not keep a stopped one alive and does nothing
  // once it is gone. The client is held strongly because the restore needs it.
  return [ended = std::weak_ptr(monitor), client = std::move(client)] {
    auto held = ended.lock();
    if (!held) return;
    if (auto capture = held->capture()) {
      (void)restore_captured_settings(*client, *capture);
      // Clearing the record also cancels its `ended` token, which releases whatever waits for the
      // capture to end, even when the restore failed.
      held->set_capture(std::nullopt);
    }
    held->cancel();
  };
}

}  // namespace

Result<PerfSnapshot> perf_start(const ipc::AppHandle& app, const std::shared_ptr<TimerQueue>& timers,
                                state::AppState& state, std::string_view conn_id,
                                std::optional<std::uint64_t> interval_ms, std::optional<bool> include_idle) {
  const MonitorSettings settings{interval_from(interval_ms), include_idle.value_or(false)};
  // The last argument is none because slowms has not been read yet: retune reads it itself unless
  // a capture supplies the threshold.
  if (auto running = live_monitor(state, conn_id)) return retune(state, conn_id, *running, settings, std::nullopt);

  std::shared_ptr<mongo::Client> client = TRY(state::client_by_conn_id(state, conn_id));
  const std::optional<double> slow_ms = read_server_slowms(*client);
  std::string server = server_group_of(state, conn_id);
  // Looked up again: another call may have started a monitor meanwhile, and
  // then it is that one that is retuned.
  std::shared_ptr<PerfMonitor> existing;
  enum class Outcome { created, running, closed };
  const Outcome outcome = state.monitors.with([&](auto& monitors) {
    // The connection may have closed during the server call. The disconnect
    // command unregisters it under this same lock, so a connection still
    // registered here will have this monitor ended by it.
    auto current = state::client_by_conn_id(state, conn_id);
    // Comparing the clients also catches a connection that was closed and registered again under
    // the same id: a sampler started here would go on using the old client.
    if (!current || *current != client) return Outcome::closed;
    auto& slot = monitors[std::string(conn_id)];
    // A new, empty slot and a slot holding a cancelled monitor are both treated as free; the
    // cancelled one is replaced below.
    if (slot && slot->live()) {
      existing = slot;
      return Outcome::running;
    }
    auto monitor = std::make_shared<PerfMonitor>(settings);
    // Set before the sampler starts, so no cycle can run with the threshold still unset.
    monitor->set_slow_threshold(slow_ms);
    start_perf_sampler(app.event_sink(), timers, std::string(conn_id), std::move(server), client, monitor);
    (void)state::add_close_hook(state, conn_id, "monitor", state::CloseStage::monitor, end_on_close(monitor, client));
    slot = std::move(monitor);
    return Outcome::created;
  });
  if (outcome == Outcome::closed) return fail("conn.notConnected");
  // Runs after the registry lock is released, and hands over the slowms already read so that
  // retune needs no second server call.
  if (outcome == Outcome::running) return retune(state, conn_id, *existing, settings, slow_ms);
  return PerfSnapshot{MonitorSnapshot{}, slow_ms};
}

void perf_stop(state::AppState& state, std::string_view conn_id) {
  state.monitors.with([&](auto& monitors) {
    auto it = monitors.find(std::string(conn_id));
    if (it == monitors.end()) return;
    // Erasing drops only the registry's reference, and the sampler may hold another; the cancel is
    // what ends its wait between cycles.
    it->second->cancel();
    monitors.erase(it);
  });
}

Status kill_op(const state::AppState& state, std::string_view conn_id, const Json& opid) {
  bson::Value op = TRY(opid_to_bson(opid));
  std::shared_ptr<mongo::Client> client = TRY(state::client_by_conn_id(state, conn_id));
  return kill_operation(*client, op);
}

// Command handlers (rows in monitor/commands.cpp).

namespace record = ipc::record;
namespace decode = ipc::decode;

const record::RecordSpec<ConnArgs>& record_spec(std::type_identity<ConnArgs>) {
  static const record::RecordSpec<ConnArgs> spec{"ConnArgs",
                                                 {record::required("connId", &ConnArgs::conn_id, decode::text)}};
  return spec;
}

// Both settings may be left out: a missing intervalMs becomes 1 s in interval_from, and a missing
// includeIdle becomes false in perf_start.
const record::RecordSpec<PerfStartArgs>& record_spec(std::type_identity<PerfStartArgs>) {
  static const record::RecordSpec<PerfStartArgs> spec{
      "PerfStartArgs",
      {record::required("connId", &PerfStartArgs::conn_id, decode::text),
       record::optional("intervalMs", &PerfStartArgs::interval_ms, decode::u64),
       record::optional("includeIdle", &PerfStartArgs::include_idle, decode::boolean)}};
  return spec;
}

// The opid is accepted here as any JSON value; opid_to_bson, called first in kill_op, refuses what
// cannot name an operation.
const record::RecordSpec<KillOpArgs>& record_spec(std::type_identity<KillOpArgs>) {
  static const record::RecordSpec<KillOpArgs> spec{"KillOpArgs",
                                                   {record::required("connId", &KillOpArgs::conn_id, decode::text),
                                                    record::required("opid", &KillOpArgs::opid, decode::any)}};
  return spec;
}

const record::RecordSpec<SlowMsArgs>& record_spec(std::type_identity<SlowMsArgs>) {
  static const record::RecordSpec<SlowMsArgs> spec{"SlowMsArgs",
                                                   {record::required("connId", &SlowMsArgs::conn_id, decode::text),
                                                    record::required("slowMs", &SlowMsArgs::slow_ms, decode::i64)}};
  return spec;
}

const record::RecordSpec<OverviewArgs>& record_spec(std::type_identity<OverviewArgs>) {
  static const record::RecordSpec<OverviewArgs> spec{
      "OverviewArgs",
      {record::required("connId", &OverviewArgs::conn_id, decode::text),
       record::optional("includeDatabases", &OverviewArgs::include_databases, decode::boolean)}};
  return spec;
}

ipc::Answer<PerfSnapshot> perf_start_command(ipc::Invocation& in, const PerfStartArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto timers = ARG(in.state<TimerQueue>("timers"));
  return perf_start(in.app(), timers, *state, args.conn_id, args.interval_ms, args.include_idle);
}

// Stopping a connection that has no monitor succeeds too, since perf_stop then does nothing.
ipc::Answer<void> perf_stop_command(ipc::Invocation& in, const ConnArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  perf_stop(*state, args.conn_id);
  return {};
}

ipc::Answer<void> kill_op_command(ipc::Invocation& in, const KillOpArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  TRY(kill_op(*state, args.conn_id, args.opid));
  return {};
}

}  // namespace mg::monitor
