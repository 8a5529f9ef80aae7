#pragma once
// PerfMonitor: the monitoring state of one monitored connection.
//
// Shared (std::shared_ptr) by the monitor registry of AppState, the
// monitoring commands, the monitor's sampler task and, while one runs, a
// query-pattern capture task; the registry's entry is what keeps a monitor
// reachable by connection id, the others keep it alive until they end.
// Cancelling the monitor's token ends its sampler's wait between two cycles
// and the wait of a capture of the monitor. A registered monitor whose token is
// cancelled counts as absent.
//
// Locks: every field but the token has its own mutex, held only for one copy
// or one update — never across a server call, a wait or an event emit.
// Only snapshot() holds several at once: history, then header, then slow.
// The registry's lock may be held while a monitor lock is taken, never the
// reverse. Every member may be called from any thread and never fails.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/guarded.hpp"
#include "mongo/profiler_settings.hpp"
#include "monitor/ring.hpp"
#include "monitor/server_status.hpp"
#include "monitor/slow_log.hpp"

namespace mg::monitor {

inline constexpr std::size_t kHistoryCapacity = 300;
inline constexpr std::size_t kSlowCapacity = 200;
inline constexpr std::size_t kCapturedCapacity = 5000;
inline constexpr std::chrono::milliseconds kMinInterval{250};
inline constexpr std::chrono::milliseconds kMaxInterval{60000};
inline constexpr std::chrono::milliseconds kDefaultInterval{1000};

// A logged operation as the rings keep it: one operation read from the log
// is shared by the captured store, the recent slow list and the tick, never
// copied between them.
using SharedSlowOp = std::shared_ptr<const SlowOp>;

struct MonitorSettings {
  std::chrono::milliseconds interval = kDefaultInterval;  // 250 ms to 60 s
  bool include_idle = false;                              // list idle operations among the current ones
};

// The profiler settings a running query-pattern capture replaced, to be put
// back when the capture ends.
struct PreviousProfilerSettings {
  double slow_ms = 0;
  double sample_rate = 0;
};

class CaptureHold;

// Present exactly while a query-pattern capture runs on the connection.
struct CaptureState {
  // Ends the capture on its own, without ending the monitor.
  CancelToken token;
  std::int64_t until_ms = 0;  // epoch milliseconds
  PreviousProfilerSettings previous;
  // The capture's share in its server's settings (capture_journal.hpp);
  // none for a capture that holds the settings alone.
  std::shared_ptr<CaptureHold> hold;
  // Cancelled once the record is cleared or replaced: the capture has ended
  // (what waits for a stop to take effect waits on it).
  CancelToken ended;
};

// Ends the capture: with a share, through end_capture (the last capture on
// the server puts the previous settings back); without, puts `previous`
// back on `client`'s server. Errors: those of mongo::set_profiler_settings.
Status restore_captured_settings(mongo::Client& client, const CaptureState& capture);

// What perf_start hands the interface before the first tick.
struct MonitorSnapshot {
  std::vector<PerfSample> history;
  std::optional<ServerStatusReading> header;
  std::vector<SlowOp> slow;
};

class PerfMonitor {
 public:
  explicit PerfMonitor(MonitorSettings settings = {}) : settings_(settings) {}

  const CancelToken& token() const { return token_; }
  // Ends the sampler at its next wait; sends nothing to the server.
  // Idempotent.
  void cancel() const { token_.cancel(); }
  bool live() const { return !token_.is_cancelled(); }

  MonitorSettings settings() const {
    return settings_.with([](const MonitorSettings& s) { return s; });
  }
  void set_settings(MonitorSettings settings) {
    settings_.with([&](MonitorSettings& s) { s = settings; });
  }

  // The threshold (ms) below which a logged operation counts as sampled
  // (monitor_slow_threshold).
  std::optional<double> slow_threshold() const {
    return slow_threshold_.with([](const std::optional<double>& v) { return v; });
  }
  void set_slow_threshold(std::optional<double> threshold) {
    slow_threshold_.with([&](std::optional<double>& v) { v = threshold; });
  }

  // Replaces the capture record; the replaced record's token is dropped, not
  // cancelled.
  void set_capture(std::optional<CaptureState> capture) {
    capture_.with([&](std::optional<CaptureState>& c) {
      if (c) c->ended.cancel();
      c = std::move(capture);
    });
  }
  // Whether the recorded capture is the one whose token is `token`.
  bool records_capture(const CancelToken& token) const {
    return capture_.with([&](const std::optional<CaptureState>& c) { return c && c->token == token; });
  }
  // Clears the record of the capture whose token is `token`, and only that
  // one: a later capture's record stays. False when it was not recorded.
  bool clear_capture(const CancelToken& token) {
    return capture_.with([&](std::optional<CaptureState>& c) {
      if (!c || !(c->token == token)) return false;
      c->ended.cancel();
      c.reset();
      return true;
    });
  }
  // Records `capture` only when no capture is recorded; false otherwise.
  // Checking and recording under one lock keeps two overlapping starts from
  // both passing the check.
  bool record_capture_if_idle(CaptureState capture) {
    return capture_.with([&](std::optional<CaptureState>& c) {
      if (c) return false;
      c = std::move(capture);
      return true;
    });
  }
  // Cancels the recorded capture's token; the record stays until
  // set_capture(nullopt).
  void cancel_capture() const {
    capture_.with([](const std::optional<CaptureState>& c) {
      if (c) c->token.cancel();
    });
  }
  // The end (epoch ms) of the recorded capture, or none; a capture whose
  // token was cancelled still counts until its record is cleared.
  std::optional<std::int64_t> capture_active() const {
    return capture_.with([](const std::optional<CaptureState>& c) -> std::optional<std::int64_t> {
      if (!c) return std::nullopt;
      return c->until_ms;
    });
  }
  // A copy of the capture record, or none.
  std::optional<CaptureState> capture() const {
    return capture_.with([](const std::optional<CaptureState>& c) { return c; });
  }
  // The previous settings of the running capture, or none.
  std::optional<PreviousProfilerSettings> capture_previous_settings() const {
    return capture_.with([](const std::optional<CaptureState>& c) -> std::optional<PreviousProfilerSettings> {
      if (!c) return std::nullopt;
      return c->previous;
    });
  }

  // Every operation read from the log, sampled or not, oldest first.
  std::vector<SlowOp> copy_captured_ops() const {
    return unshared(captured_.with([](const auto& r) { return r.copy(); }));
  }
  void clear_captured_ops() {
    captured_.with([](Ring<SharedSlowOp>& r) { r.clear(); });
  }

  // The recent slow operations shown to the interface, oldest first.
  std::vector<SlowOp> copy_slow_ops() const {
    return unshared(slow_.with([](const auto& r) { return r.copy(); }));
  }

  // history, header and slow copied together, so that a sampler update of
  // any of them is wholly in the snapshot or not at all.
  MonitorSnapshot snapshot() const {
    auto history = history_.lock();
    auto header = header_.lock();
    auto slow = slow_.lock();
    return MonitorSnapshot{history->copy(), *header, unshared(slow->copy())};
  }

  // The sampler's updates, one lock each.
  void append_sample(const PerfSample& sample) {
    history_.with([&](Ring<PerfSample>& r) { r.push(sample); });
  }
  void set_header(const ServerStatusReading& reading) {
    header_.with([&](std::optional<ServerStatusReading>& h) { h = reading; });
  }
  void append_slow_ops(const std::vector<SharedSlowOp>& ops) {
    if (ops.empty()) return;
    slow_.with([&](Ring<SharedSlowOp>& r) {
      for (const SharedSlowOp& op : ops) r.push(op);
    });
  }
  void append_slow_ops(const std::vector<SlowOp>& ops) {
    std::vector<SharedSlowOp> shared;
    shared.reserve(ops.size());
    for (const SlowOp& op : ops) shared.push_back(std::make_shared<const SlowOp>(op));
    append_slow_ops(shared);
  }
  // Runs fn(captured ring) under the captured lock.
  template <class Fn>
  decltype(auto) with_captured(Fn&& fn) {
    return captured_.with(std::forward<Fn>(fn));
  }

 private:
  CancelToken token_;
  Guarded<MonitorSettings> settings_;
  Guarded<Ring<PerfSample>> history_{kHistoryCapacity, Ring<PerfSample>::Reserve::full};
  Guarded<std::optional<ServerStatusReading>> header_;
  static std::vector<SlowOp> unshared(const std::vector<SharedSlowOp>& ops) {
    std::vector<SlowOp> out;
    out.reserve(ops.size());
    for (const SharedSlowOp& op : ops) out.push_back(*op);
    return out;
  }

  Guarded<Ring<SharedSlowOp>> slow_{kSlowCapacity, Ring<SharedSlowOp>::Reserve::full};
  Guarded<Ring<SharedSlowOp>> captured_{kCapturedCapacity};
  Guarded<std::optional<double>> slow_threshold_;
  Guarded<std::optional<CaptureState>> capture_;
};

}  // namespace mg::monitor
