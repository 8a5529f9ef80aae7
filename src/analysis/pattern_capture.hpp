#pragma once
// Query-pattern capture: a monitored server logs every operation for a
// while (slowms 0 at a chosen sample rate), so that the monitor's sampler
// collects them; the previous settings are restored when the time is over,
// when the user stops it or when the monitor ends.
//
// The capture is recorded in the connection's PerfMonitor; one detached task
// per capture waits for its end and restores the settings with its own
// handles, so it finishes even after the monitor left the registry.

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

#include "core/json_fwd.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "ipc/shape.hpp"
#include "mongo/profiler_settings.hpp"
#include "state/app_state.hpp"

namespace mg::analysis {

inline constexpr std::uint64_t kShortestCaptureSecs = 10;
inline constexpr std::uint64_t kLongestCaptureSecs = 600;

struct CaptureInfo {
  std::int64_t until_ms = 0;
  double previous_slow_ms = 0;
  double previous_sample_rate = 0;
};

// {"untilMs", "previousSlowMs", "previousSampleRate"}.
void to_json(mg::Json& out, const CaptureInfo& info);
ipc::shape::RecordShape json_shape(std::type_identity<CaptureInfo>);
CaptureInfo json_sample(std::type_identity<CaptureInfo>);

// Seconds are clamped to 10..600; a sample rate to 0.01..1 (0.1 when not
// finite). Errors: "patterns.noMonitor" (no live monitor),
// "patterns.captureActive" (a capture is recorded), "conn.notConnected",
// the driver's (reading or changing the settings; nothing is left
// recorded), "other" when the journal cannot be written (the server is not
// touched). `journal`, when given, keeps the previous settings in the data
// folder until they are back. The capture's time runs on `clock` (the
// command gives the application Env's; never null).
Result<CaptureInfo> pattern_capture_start(state::AppState& state, std::string_view conn_id, std::uint64_t seconds,
                                          double sample_rate, const std::shared_ptr<mongo::ProfilerJournal>& journal,
                                          std::shared_ptr<const Clock> clock);

// Puts back, on every monitored server, the settings its running capture
// replaced, and waits for the answers (2.5 s on `clock` at most): the
// program's orderly exit calls it before it ends, with the Env's clock. A
// server that does not answer in time keeps its journal entry for the next
// connection.
void restore_captures_at_exit(state::AppState& state, const Clock& clock);

// Signals the running capture of the connection's monitor, if any. Never
// fails and does not wait for the restore.
void pattern_capture_stop(state::AppState& state, std::string_view conn_id);

}  // namespace mg::analysis
