#include "monitor/sampler.hpp"

#include <bson/bson.h>

#include <algorithm>

#include "core/executor.hpp"
#include "core/wait.hpp"
#include "ipc/error_shape.hpp"
#include "ipc/events.hpp"
#include "ipc/json_text.hpp"
#include "mongo/cancel_scope.hpp"
#include "mongo/operations.hpp"
#include "monitor/own_calls.hpp"
#include "monitor/parallel.hpp"
#include "monitor/quick_command.hpp"
#include "monitor/slow_log.hpp"
#include "monitor/slow_log_record.hpp"
#include "monitor/timed_wait.hpp"

namespace mg::monitor {

using Json = mg::Json;

bool SeenKeys::insert(std::uint64_t key) {
  if (present_.contains(key)) return false;
  if (order_.size() == kCapacity) {
    present_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  present_.insert(key);
  return true;
}

std::uint64_t log_every(std::chrono::milliseconds interval) {
  const auto ms = static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(1, interval.count()));
  return std::max<std::uint64_t>(1, 3000 / ms);
}

bool take_log_turn(SamplerState& state, std::chrono::milliseconds interval, bool capture_active) {
  const bool scheduled = state.cycle % log_every(interval) == 0;
  ++state.cycle;
  return scheduled || capture_active;
}

namespace {

// New log operations: into the captured store (sampled or not), and those
// not sampled into the tick, in log order. Each operation is made once and
// shared by the captured store, the slow list and the tick.
std::vector<SharedSlowOp> take_new_slow_ops(SamplerState& state, PerfMonitor& monitor, bson::DocumentView reply) {
  std::vector<KeyedSlowOp> lines =
      read_slow_log_lines(reply, [&](std::uint64_t key) { return state.seen.contains(key); });
  std::vector<SharedSlowOp> shown;
  if (lines.empty()) return shown;
  const std::optional<double> threshold = monitor.slow_threshold();
  monitor.with_captured([&](Ring<SharedSlowOp>& captured) {
    for (KeyedSlowOp& line : lines) {
      if (!state.seen.insert(line.key)) continue;
      line.op.sampled = threshold && *threshold > line.op.duration_ms;
      auto op = std::make_shared<const SlowOp>(std::move(line.op));
      if (!op->sampled) shown.push_back(op);
      captured.push(std::move(op));
    }
  });
  monitor.append_slow_ops(shown);
  return shown;
}

}  // namespace

PerfTick finish_cycle(SamplerState& state, PerfMonitor& monitor, std::string_view conn_id, CycleReadings readings,
                      Deadline now) {
  PerfTick tick;
  tick.conn_id = std::string(conn_id);
  // Each record is written as text once, here, and placed in the tick as a
  // raw part that the doors copy as it stands.
  if (readings.ops) {
    std::size_t bytes = 0;
    for (const CurrentOp& op : *readings.ops) {
      auto record = ipc::written(op);
      // An operation that would pass the byte budget stays out; the
      // smaller ones after it still fit.
      if (bytes + record.size() > kMaxTickOpsBytes) continue;
      bytes += record.size();
      tick.ops.push_back(std::move(record));
    }
  }
  if (readings.log && *readings.log) {
    // Every new operation reaches the stores; the tick carries the newest
    // of them, as many as the slow list keeps and within a byte budget, in
    // log order (a burst of log lines makes no giant message).
    const std::vector<SharedSlowOp> shown = take_new_slow_ops(state, monitor, **readings.log);
    std::size_t bytes = 0;
    for (auto it = shown.rbegin(); it != shown.rend() && tick.slow.size() < kSlowCapacity; ++it) {
      auto record = ipc::written(**it);
      // An operation that does not fit what is left of the budget stays
      // out alone; the older ones that still fit are carried.
      if (bytes + record.size() > kMaxTickSlowBytes) continue;
      bytes += record.size();
      tick.slow.push_back(std::move(record));
    }
    std::reverse(tick.slow.begin(), tick.slow.end());
  }
  if (readings.status) {
    ServerStatusReading& reading = *readings.status;
    if (state.previous_reading) {
      PerfSample sample = compute_perf_sample(reading, *state.previous_reading);
      monitor.append_sample(sample);
      tick.sample = std::move(sample);
    }
    monitor.set_header(reading);
    tick.header = reading;
    state.previous_reading = std::move(reading);
  } else {
    tick.error = std::move(readings.status).error();
  }
  if (readings.top) {
    if (state.previous_top) {
      const double elapsed = std::chrono::duration<double>(now - state.previous_top->at).count();
      tick.hot = hot_collections(*readings.top, state.previous_top->totals, elapsed);
    }
    state.previous_top = SamplerState::TopMark{now, std::move(*readings.top)};
  }
  return tick;
}

namespace {

bson::Document get_log_command() {
  bson::Document command;
  BSON_APPEND_UTF8(command.mutable_get(), "getLog", "global");
  return command;
}

// A cycle that failed in an unforeseen way still sends its tick, carrying
// the error, so the interface learns that the figures stopped; the next
// cycle starts after the usual wait.
void emit_failed_cycle(ipc::EventSink& events, std::string_view conn_id, const AppError& error) noexcept {
  try {
    PerfTick tick;
    tick.conn_id = std::string(conn_id);
    tick.error = error;
    ipc::emit(events, std::move(tick));
  } catch (...) {
    // Nothing more can be told; the next cycle tries again.
  }
}

// One monitor's sampling, between its cycles: what the cycles share. A
// cycle runs on the pool for its duration only; between two cycles the task
// waits on the timer queue, holding no thread.
struct SamplerTask {
  std::shared_ptr<ipc::EventSink> events;
  std::weak_ptr<TimerQueue> timers;
  // The timers' clock, which stamps the readings.
  std::shared_ptr<const Clock> clock;
  std::string conn_id;
  // The group of the server's own places in the shares.
  std::string server;
  std::shared_ptr<mongo::Client> client;
  std::shared_ptr<PerfMonitor> monitor;
  // Touched by one cycle at a time: the next begins after this one ended.
  SamplerState state;
};

void spawn_cycle(std::shared_ptr<SamplerTask> task);

// Waits `interval` from now, or ends once the monitor is cancelled.
void wait_for_next_cycle(std::shared_ptr<SamplerTask> task, std::chrono::milliseconds interval) {
  auto timers = task->timers.lock();
  if (!timers) return;  // the program ends
  const CancelToken token = task->monitor->token();
  wait_on_timers(timers, timers->clock().now() + interval, {token}, [task = std::move(task)](WaitEnd why) mutable {
    if (why == WaitEnd::time) spawn_cycle(std::move(task));
  });
}

void run_cycle(std::shared_ptr<SamplerTask> task) {
  SamplerTask& t = *task;
  const MonitorSettings settings = t.monitor->settings();
  try {
    const bool read_log = take_log_turn(t.state, settings.interval, t.monitor->capture_active().has_value());
    // A server that stopped answering holds the cycle a few intervals at
    // most: every reading of it ends then.
    auto bound = std::make_shared<CallBound>(t.timers.lock(), cycle_bound(settings.interval));
    // The three readings run at once, each on its own leased connection.
    auto status = run_async(
        *t.client,
        [client = t.client, clock = t.clock, bound] {
          const mongo::CancelScope scope(bound->token());
          return bound->explain(metrics_server_status(*client, *clock));
        },
        t.server);
    auto top = run_async(
        *t.client,
        [client = t.client, bound] {
          const mongo::CancelScope scope(bound->token());
          return bound->explain(metrics_top(*client));
        },
        t.server);
    CycleReadings readings;
    {
      const mongo::CancelScope scope(bound->token());
      readings.ops =
          bound->explain(metrics_current_op(*t.client, settings.include_idle ? IncludeIdle::yes : IncludeIdle::no,
                                            IncludeAll::no, RawEntry::text));  // only sent: kept as text
      readings.status = status.get();
      readings.top = top.get();
      if (read_log) readings.log = bound->explain(run_monitoring_command(*t.client, "admin", get_log_command().get()));
    }
    // The readings are in: the bound's time is no longer waited for.
    bound->end();
    ipc::emit(*t.events, finish_cycle(t.state, *t.monitor, t.conn_id, std::move(readings), steady_now()));  // moved
  } catch (const AppErrorException& e) {
    emit_failed_cycle(*t.events, t.conn_id, e.error());
  } catch (const std::exception& e) {
    emit_failed_cycle(*t.events, t.conn_id, AppError("other").with_detail(e.what()));
  } catch (...) {
    emit_failed_cycle(*t.events, t.conn_id, AppError("other"));
  }
  wait_for_next_cycle(std::move(task), settings.interval);
}

// Runs the next cycle on the pool. A pool that has no place for it (full,
// or ending with the program) is asked again an interval later.
void spawn_cycle(std::shared_ptr<SamplerTask> task) {
  if (!task->monitor->live()) return;
  std::shared_ptr<SamplerTask> kept = task;
  WorkShares* work = task->client->work();
  const std::string server = task->server;
  if (spawn_for_server(work, CallerKind::sampler, server,
                       [task = std::move(task)]() mutable { run_cycle(std::move(task)); })) {
    return;
  }
  const std::chrono::milliseconds interval = kept->monitor->settings().interval;
  wait_for_next_cycle(std::move(kept), interval);
}

}  // namespace

void start_perf_sampler(std::shared_ptr<ipc::EventSink> events, const std::shared_ptr<TimerQueue>& timers,
                        std::string conn_id, std::string server, std::shared_ptr<mongo::Client> client,
                        std::shared_ptr<PerfMonitor> monitor) {
  auto task = std::make_shared<SamplerTask>();
  task->server = std::move(server);
  task->events = std::move(events);
  task->timers = timers;
  task->clock = timers->clock_seam();
  task->conn_id = std::move(conn_id);
  task->client = std::move(client);
  task->monitor = std::move(monitor);
  spawn_cycle(std::move(task));
}

}  // namespace mg::monitor
