#pragma once
// The sampler task behind one PerfMonitor: cycle after cycle it reads the
// server's status, its per-collection totals and its running operations (at
// a slower pace also its log), updates the monitor and sends one "perf-tick"
// event.
//
// The task owns SamplerState alone; it shares only the monitor (whose locks
// it takes one at a time, never across a server call or its wait) and the
// client. It ends at the first wait after the monitor's token is cancelled;
// no server failure ends it. Its cycles run on the pool one after another;
// its waits hold no thread (monitor/timed_wait.hpp).

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bson/document.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/timer_queue.hpp"
#include "ipc/event_sink.hpp"
#include "mongo/client.hpp"
#include "monitor/current_ops.hpp"
#include "monitor/hot_collections.hpp"
#include "monitor/perf_monitor.hpp"
#include "monitor/perf_tick.hpp"
#include "monitor/server_status.hpp"

namespace mg::monitor {

// The last log-line keys seen, oldest dropped first beyond kCapacity.
class SeenKeys {
 public:
  static constexpr std::size_t kCapacity = 4096;
  // Records `key`; false when it was already among the kept keys.
  bool insert(std::uint64_t key);
  bool contains(std::uint64_t key) const { return present_.contains(key); }
  std::size_t size() const { return order_.size(); }

 private:
  std::deque<std::uint64_t> order_;
  std::unordered_set<std::uint64_t> present_;
};

struct SamplerState {
  std::optional<ServerStatusReading> previous_reading;
  struct TopMark {
    Deadline at;
    TopTotalsMap totals;
  };
  std::optional<TopMark> previous_top;
  SeenKeys seen;
  std::uint64_t cycle = 0;  // cycles begun
};

// Every how many cycles the log is read: max(1, 3000 / interval in ms).
std::uint64_t log_every(std::chrono::milliseconds interval);

// Whether this cycle reads the log (every log_every-th cycle, or every cycle
// while a capture runs); counts the cycle.
bool take_log_turn(SamplerState& state, std::chrono::milliseconds interval, bool capture_active);

// What one cycle read from the server.
struct CycleReadings {
  Result<ServerStatusReading> status;
  Result<TopTotalsMap> top;
  Result<std::vector<CurrentOp>> ops;
  // The getLog reply, when the log was read this cycle.
  std::optional<Result<bson::Document>> log;
};

// The most one tick carries of new slow operations (the newest of them, at
// most kSlowCapacity) and of current operations, as record text.
inline constexpr std::size_t kMaxTickSlowBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxTickOpsBytes = std::size_t{4} << 20;

// Turns one cycle's readings into its tick: updates the task's state and the
// monitor (captured operations, slow ring, history, header) and returns the
// event's payload. `now` is the moment the readings are processed.
PerfTick finish_cycle(SamplerState& state, PerfMonitor& monitor, std::string_view conn_id, CycleReadings readings,
                      Deadline now);

// Starts the task and returns at once: its first cycle begins now. Each
// cycle runs in the samplers' share of the client's work shares, in the
// group of `server` (monitor/own_calls.hpp), for its duration only, and its
// readings end after a few intervals (cycle_bound()) when the server has
// not answered; between cycles the task waits on `timers` (the program's timer
// queue, on the application Env's clock), holding no thread, so any number
// of monitors keep their pace. The task keeps the client, the monitor and
// the event sink until it ends, at its first wait after the monitor's
// token is cancelled; the wait then ends at once.
void start_perf_sampler(std::shared_ptr<ipc::EventSink> events, const std::shared_ptr<TimerQueue>& timers,
                        std::string conn_id, std::string server, std::shared_ptr<mongo::Client> client,
                        std::shared_ptr<PerfMonitor> monitor);

}  // namespace mg::monitor
