#pragma once
// Query-pattern capture: a monitored server logs every operation for a
// while (slowms 0 at a chosen sample rate), so that the monitor's sampler
// collects them; the previous settings are restored when the time is over,
// when the user stops it or when the monitor ends.
//
// The capture is recorded in the connection's PerfMonitor. Each capture
// waits for its end on the program's timer queue, holding no thread, and
// restores the settings on the pool with its own handles, so it finishes
// even after the monitor left the registry; any number of captures end at
// their time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/timer_queue.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/reply_spec.hpp"
#include "mongo/profiler_settings.hpp"
#include "monitor/capture_journal.hpp"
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
const ipc::ReplySpec<CaptureInfo>& reply_spec(std::type_identity<CaptureInfo>);
CaptureInfo json_sample(std::type_identity<CaptureInfo>);

// A capture cut short whose settings no open connection could be told to
// be back: offered to the user.
struct LeftCapture {
  std::string id;
  std::string server;  // as the capture knew it
  double previous_slow_ms = 0;
  double previous_sample_rate = 0;
  std::optional<std::int64_t> at_ms;  // when the capture began, when known
  // Whether the program can tell the server by itself (it keeps trying the
  // open connections); false for a capture of an older version.
  bool recognisable = false;
  // The capture handed the server back to another copy's capture (what it
  // held before that is not known here; the previous settings are the
  // server's defaults).
  bool handed = false;
  // What the server held when a try last read it, and when; null when not
  // read since the program started (a value alone: when the server's reply
  // did not give it).
  std::optional<double> now_slow_ms;
  std::optional<double> now_sample_rate;
  std::optional<std::int64_t> now_at_ms;
};

// {"id", "server", "previousSlowMs", "previousSampleRate", "atMs" (null when
// unknown), "recognisable", "handed", "nowSlowMs", "nowSampleRate",
// "nowAtMs"}.
const ipc::ReplySpec<LeftCapture>& reply_spec(std::type_identity<LeftCapture>);
LeftCapture json_sample(std::type_identity<LeftCapture>);
using ipc::replies::to_json;

// The entries of `journal` left to the user, oldest first.
std::vector<LeftCapture> left_captures(const monitor::CaptureJournal& journal);

// The open connections of `state`, with their clients.
std::vector<std::pair<std::string, std::shared_ptr<mongo::Client>>> open_connection_clients(
    const state::AppState& state);

// Has the open connections of `app` tried, again and again, for the
// captures its journal holds that were cut short, tells the page of each
// restore ("capture-restored") and of each change to what is left
// ("capture-left"). Called once the states are set up.
void watch_left_captures(const ipc::AppHandle& app);

// Seconds are clamped to 10..600; a sample rate to 0.01..1 (0.1 when not
// finite). Errors: "patterns.noMonitor" (no live monitor),
// "patterns.captureActive" (a capture is recorded), "conn.notConnected",
// the driver's (reading or changing the settings; nothing is left
// recorded), "other" when the journal cannot be written (the server is not
// touched). `journal` (the application's; never null) keeps the previous
// settings in the data folder until they are back, and the running captures
// of the application. The capture's time runs on `timers` (the program's
// timer queue, on the application Env's clock; never null).
Result<CaptureInfo> pattern_capture_start(state::AppState& state, std::string_view conn_id, std::uint64_t seconds,
                                          double sample_rate, monitor::CaptureJournal& journal,
                                          const std::shared_ptr<TimerQueue>& timers);

// Puts back, on every monitored server, the settings its running capture
// replaced, and waits for the answers (2.5 s on `clock` at most; a restore
// still running then is ended, its call cancelled, and its thread waited
// for): the program's orderly exit calls it before it ends, with the Env's
// clock. A server that does not answer in time keeps its journal entry for
// the next connection.
void restore_captures_at_exit(state::AppState& state, const Clock& clock);

// Signals the running capture of the connection's monitor, if any, and
// returns at once. `ended` runs once the capture has ended (its settings
// are back, or handed to the journal) or 5 s have passed on `timers`' clock,
// whichever comes first, on the timer queue's thread; nothing waits
// meanwhile. With no capture it runs at once, on the calling thread. Never
// fails.
void pattern_capture_stop(state::AppState& state, std::string_view conn_id, const std::shared_ptr<TimerQueue>& timers,
                          std::move_only_function<void()> ended);

}  // namespace mg::analysis
