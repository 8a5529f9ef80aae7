#include "analysis/pattern_capture.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include "analysis/handlers.hpp"

#include "core/clock.hpp"
#include "core/executor.hpp"
#include "core/wait.hpp"
#include "data/reply_numbers.hpp"
#include "mongo/operations.hpp"
#include "mongo/profiler_settings.hpp"
#include "monitor/perf_monitor.hpp"

namespace mg::analysis {
namespace {

constexpr double kDefaultSampleRate = 0.1;
constexpr double kLowestSampleRate = 0.01;
constexpr double kAssumedSlowMs = 100;
constexpr double kAssumedSampleRate = 1.0;
constexpr auto kRestoreRetryWait = std::chrono::seconds(2);

std::shared_ptr<monitor::PerfMonitor> live_monitor(state::AppState& state, std::string_view conn_id) {
  return state.monitors.with([&](auto& monitors) -> std::shared_ptr<monitor::PerfMonitor> {
    auto it = monitors.find(std::string(conn_id));
    if (it == monitors.end() || !it->second->live()) return nullptr;
    return it->second;
  });
}

Result<monitor::PreviousProfilerSettings> read_profiler_settings(mongo::Client& client) {
  bson::Document command;
  bson_append_int32(command.mutable_get(), "profile", 7, -1);
  bson::Document reply = TRY(mongo::run_command(client, "admin", command.get()));
  return monitor::PreviousProfilerSettings{data::number_member(reply, "slowms").value_or(kAssumedSlowMs),
                                           data::number_member(reply, "sampleRate").value_or(kAssumedSampleRate)};
}

// Waits for the first of: the time is over, the capture is stopped, the
// monitor ends. Then puts the previous settings back (a second try after a
// pause) and clears the record.
void capture_task(const CancelToken& capture, const CancelToken& monitor_token,
                  const std::shared_ptr<mongo::Client>& client, const std::shared_ptr<monitor::PerfMonitor>& monitor,
                  std::uint64_t seconds, monitor::PreviousProfilerSettings previous) {
  CancelToken wake;
  {
    CancelCallback on_stop(capture, [wake] { wake.cancel(); });
    CancelCallback on_monitor_end(monitor_token, [wake] { wake.cancel(); });
    sleep_for(std::chrono::seconds(seconds), wake);
  }
  if (!set_profiler_settings(*client, previous.slow_ms, previous.sample_rate)) {
    sleep_for(kRestoreRetryWait, CancelToken());
    (void)set_profiler_settings(*client, previous.slow_ms, previous.sample_rate);
  }
  monitor->set_capture(std::nullopt);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const CaptureInfo& info) {
  out = nlohmann::ordered_json::object();
  out["untilMs"] = info.until_ms;
  out["previousSlowMs"] = info.previous_slow_ms;
  out["previousSampleRate"] = info.previous_sample_rate;
}

Result<CaptureInfo> pattern_capture_start(state::AppState& state, std::string_view conn_id, std::uint64_t seconds,
                                          double sample_rate) {
  auto monitor = live_monitor(state, conn_id);
  if (!monitor) return fail("patterns.noMonitor");
  if (monitor->capture_active()) return fail("patterns.captureActive");
  auto client = TRY(state::client_by_conn_id(state, conn_id));
  seconds = std::clamp(seconds, kShortestCaptureSecs, kLongestCaptureSecs);
  sample_rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, kLowestSampleRate, 1.0) : kDefaultSampleRate;

  const monitor::PreviousProfilerSettings previous = TRY(read_profiler_settings(*client));
  const std::int64_t until_ms = now_epoch_ms() + static_cast<std::int64_t>(seconds) * 1000;
  CancelToken token;
  // A start that overlaps another one loses here, before it touches the
  // server, so the settings read by the winner are the ones restored.
  if (!monitor->record_capture_if_idle({token, until_ms, previous})) return fail("patterns.captureActive");
  monitor->set_slow_threshold(previous.slow_ms);
  if (auto set = set_profiler_settings(*client, 0, sample_rate); !set) {
    monitor->set_capture(std::nullopt);
    return std::unexpected(std::move(set.error()));
  }
  const bool spawned =
      Executor::shared().spawn([token, monitor_token = monitor->token(), client, monitor, seconds, previous] {
        capture_task(token, monitor_token, client, monitor, seconds, previous);
      });
  if (!spawned) {
    // The program is shutting down: put the settings back at once.
    (void)set_profiler_settings(*client, previous.slow_ms, previous.sample_rate);
    monitor->set_capture(std::nullopt);
    return fail("other");
  }
  return CaptureInfo{until_ms, previous.slow_ms, previous.sample_rate};
}

void pattern_capture_stop(state::AppState& state, std::string_view conn_id) {
  state.monitors.with([&](auto& monitors) {
    auto it = monitors.find(std::string(conn_id));
    if (it != monitors.end()) it->second->cancel_capture();
  });
}

ipc::Reply pattern_capture_start_command(ipc::Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto seconds = ARG(in.u64("seconds"));
  auto sample_rate = ARG(in.number("sampleRate"));
  return ipc::reply(pattern_capture_start(*state, conn_id, seconds, sample_rate));
}

ipc::Reply pattern_capture_stop_command(ipc::Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  pattern_capture_stop(*state, conn_id);
  return nullptr;
}

}  // namespace mg::analysis
