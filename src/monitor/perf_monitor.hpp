#pragma once
// PerfMonitor: the monitoring state of one monitored connection.
//
// Shared (std::shared_ptr) between the monitor registry of AppState, the
// monitoring commands and the sampler task; the registry's entry is what
// keeps a monitor reachable by connection id. Cancelling the monitor's token
// ends its sampler and wakes a query-pattern capture task of the monitor.
//
// Threads: every member may be used from any thread. The capture record is
// guarded by its own mutex, held only to copy or replace the record.

#include <optional>

#include "core/cancel.hpp"
#include "core/guarded.hpp"

namespace mg::monitor {

// The profiler settings a running query-pattern capture replaced, to be put
// back when the capture ends.
struct PreviousProfilerSettings {
  double slow_ms = 0;
  double sample_rate = 0;
};

// Present exactly while a query-pattern capture runs on the connection.
struct CaptureState {
  PreviousProfilerSettings previous;
  // Ends the capture on its own, without ending the monitor.
  CancelToken token;
};

class PerfMonitor {
 public:
  const CancelToken& token() const { return token_; }

  // Ends the sampler at its next wait; sends nothing to the server.
  // Idempotent.
  void cancel() const { token_.cancel(); }

  // The previous settings of the running capture, or none when no capture
  // runs.
  std::optional<PreviousProfilerSettings> capture_previous_settings() const {
    return capture_.with([](const std::optional<CaptureState>& c) -> std::optional<PreviousProfilerSettings> {
      if (!c) return std::nullopt;
      return c->previous;
    });
  }

  // Replaces the capture record; the replaced record's token is dropped, not
  // cancelled.
  void set_capture(std::optional<CaptureState> capture) {
    capture_.with([&](std::optional<CaptureState>& c) { c = std::move(capture); });
  }

 private:
  CancelToken token_;
  Guarded<std::optional<CaptureState>> capture_;
};

}  // namespace mg::monitor
