#include "analysis/pattern_capture.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>
#include "analysis/handlers.hpp"
#include "core/json.hpp"

#include "core/clock.hpp"
#include "core/executor.hpp"
#include "core/mutex.hpp"
#include "core/wait.hpp"
#include "data/reply_numbers.hpp"
#include "ipc/events.hpp"
#include "mongo/operations.hpp"
#include "mongo/profiler_settings.hpp"
#include "monitor/capture_journal.hpp"
#include "monitor/own_calls.hpp"
#include "monitor/owned_threads.hpp"
#include "monitor/perf_monitor.hpp"
#include "monitor/timed_wait.hpp"
#include "platform/env.hpp"
#include "state/close_hooks.hpp"

namespace mg::analysis {
namespace {

constexpr double kDefaultSampleRate = 0.1;
constexpr double kLowestSampleRate = 0.01;
// A restore that does not land is tried again, every 2 s for as long as
// the program runs: a server that comes back after an outage gets its
// settings back within moments (a try while no server is up fails at once).
constexpr auto kRestoreRetryWait = std::chrono::seconds(2);
// How long the program's exit waits for the servers to take their settings
// back.
constexpr auto kExitRestoreWait = std::chrono::milliseconds(2500);
// How long a restore still running then is waited for once it is ended.
constexpr auto kExitRestoreEnd = std::chrono::milliseconds(200);
// How long a stop waits for its capture to end.
constexpr auto kStopWait = std::chrono::seconds(5);

std::shared_ptr<monitor::PerfMonitor> live_monitor(state::AppState& state, std::string_view conn_id) {
  return state.monitors.with([&](auto& monitors) -> std::shared_ptr<monitor::PerfMonitor> {
    auto it = monitors.find(std::string(conn_id));
    if (it == monitors.end() || !it->second->live()) return nullptr;
    return it->second;
  });
}

// One capture from its start to its end. It waits on the program's timer
// queue for the first of: its time is over, it is stopped, its monitor
// ends; then it puts the previous settings back on the pool, pausing on the
// queue between tries until they land or the connection is closed, and
// clears its record. No thread is held but while a try runs.
struct CaptureRun {
  // The group of the server's own places in the shares.
  std::string server;
  std::shared_ptr<mongo::Client> client;
  std::shared_ptr<monitor::PerfMonitor> monitor;
  monitor::CaptureState capture;
  std::weak_ptr<TimerQueue> timers;
};

void spawn_restore(std::shared_ptr<CaptureRun> run);

// Tries again after a pause. Without a queue (the program ends) the record
// goes: the journal keeps the settings for a later connection.
void restore_later(std::shared_ptr<CaptureRun> run) {
  auto timers = run->timers.lock();
  if (!timers) {
    (void)run->monitor->clear_capture(run->capture.token);
    return;
  }
  monitor::wait_on_timers(timers, timers->clock().now() + kRestoreRetryWait, {},
                          [run = std::move(run)](monitor::WaitEnd) mutable { spawn_restore(std::move(run)); });
}

void restore(std::shared_ptr<CaptureRun> run) {
  // The disconnect command or the program's exit may have restored already.
  if (!run->monitor->records_capture(run->capture.token)) return;
  auto restored = monitor::restore_captured_settings(*run->client, run->capture);
  // A closed connection reaches the server no more, and one that reaches
  // another server by now never will: the journal keeps the settings, and
  // the open connections to the server try them. A share whose restore did
  // not land goes with the last copy of the record.
  if (restored || restored.error().code() == "conn.notConnected" || restored.error().code() == "patterns.otherServer") {
    (void)run->monitor->clear_capture(run->capture.token);
    return;
  }
  restore_later(std::move(run));
}

// Runs a try on the pool, in its server's places (a server that stopped
// answering holds only its own); a pool with no place for it now is asked
// again after the pause. A client made without the application's work
// shares has it tried here: the server's settings go back all the same.
void spawn_restore(std::shared_ptr<CaptureRun> run) {
  WorkShares* work = run->client->work();
  if (work == nullptr) {
    restore(std::move(run));
    return;
  }
  std::shared_ptr<CaptureRun> kept = run;
  const std::string server = run->server;
  if (monitor::spawn_for_server(work, CallerKind::capture, server,
                                [run = std::move(run)]() mutable { restore(std::move(run)); })) {
    return;
  }
  restore_later(std::move(kept));
}

// Starts the capture's wait for its end.
void wait_for_capture_end(const std::shared_ptr<TimerQueue>& timers, std::shared_ptr<CaptureRun> run,
                          std::uint64_t seconds) {
  const std::vector<CancelToken> ends{run->capture.token, run->monitor->token()};
  monitor::wait_on_timers(timers, timers->clock().now() + std::chrono::seconds(seconds), ends,
                          [run = std::move(run)](monitor::WaitEnd) mutable { spawn_restore(std::move(run)); });
}

// What the connection's close runs for a capture of `monitor`: the capture
// ends before the monitor does, its settings going back while the client
// still works. A later capture's record is left alone.
state::CloseHook end_on_close(const std::shared_ptr<monitor::PerfMonitor>& monitor,
                              std::shared_ptr<mongo::Client> client,
                              const std::shared_ptr<monitor::CaptureHold>& hold) {
  return [watched = std::weak_ptr(monitor), client = std::move(client), hold = std::weak_ptr(hold)] {
    auto held = watched.lock();
    auto recorded = held ? held->capture() : std::nullopt;
    if (!recorded || recorded->hold != hold.lock()) return;
    // A failed restore does not keep the connection open: the journal keeps
    // the settings for the open connections.
    (void)monitor::restore_captured_settings(*client, *recorded);
    held->set_capture(std::nullopt);
    // The capture's task ends now, not at its time.
    recorded->token.cancel();
  };
}

}  // namespace

const ipc::ReplySpec<LeftCapture>& reply_spec(std::type_identity<LeftCapture>) {
  using namespace ipc::replies;
  using L = LeftCapture;
  static const ipc::ReplySpec<L> spec{
      "LeftCapture",
      {field("id", &L::id), field("server", &L::server, "The server as the capture knew it."),
       field("previousSlowMs", &L::previous_slow_ms), field("previousSampleRate", &L::previous_sample_rate),
       field("atMs", &L::at_ms, "When the capture began (epoch ms), null when unknown."),
       field("recognisable", &L::recognisable, "Whether the program still tries the open connections by itself."),
       field("handed", &L::handed, "The server was handed back to another copy's capture."),
       field("nowSlowMs", &L::now_slow_ms, "The server's slowms when last read, null when not read."),
       field("nowSampleRate", &L::now_sample_rate, "The server's sample rate when last read."),
       field("nowAtMs", &L::now_at_ms, "When the server was last read (epoch ms).")}};
  return spec;
}

LeftCapture json_sample(std::type_identity<LeftCapture>) {
  return {"7d1c", "db1:27017", 250, 1, 1765700000000, true, false, 100, 1, 1765700100000};
}

std::vector<LeftCapture> left_captures(const monitor::CaptureJournal& journal) {
  std::vector<LeftCapture> out;
  for (const auto& [id, entry] : journal.left_behind()) {
    LeftCapture left{id,
                     entry.server,
                     entry.previous.slow_ms,
                     entry.previous.sample_rate,
                     entry.at_ms > 0 ? std::optional(entry.at_ms) : std::nullopt,
                     entry.watched(),
                     entry.handed,
                     std::nullopt,
                     std::nullopt,
                     std::nullopt};
    if (entry.now) {
      left.now_slow_ms = entry.now->slow_ms;
      left.now_sample_rate = entry.now->sample_rate;
      left.now_at_ms = entry.now_at_ms;
    }
    out.push_back(std::move(left));
  }
  std::ranges::stable_sort(
      out, [](const LeftCapture& a, const LeftCapture& b) { return a.at_ms.value_or(0) < b.at_ms.value_or(0); });
  return out;
}

namespace {

// The pause between two tries of the open connections for what captures
// cut short left.
constexpr auto kLeftCaptureTryPause = std::chrono::seconds(1);

std::shared_ptr<monitor::CaptureJournal> capture_journal(const ipc::AppHandle& app) {
  return std::dynamic_pointer_cast<monitor::CaptureJournal>(app.state<mongo::ProfilerJournal>());
}

}  // namespace

std::vector<std::pair<std::string, std::shared_ptr<mongo::Client>>> open_connection_clients(
    const state::AppState& state) {
  return state.connections.with_read([](const auto& map) {
    std::vector<std::pair<std::string, std::shared_ptr<mongo::Client>>> open;
    open.reserve(map.size());
    for (const auto& [id, entry] : map) open.emplace_back(id, entry.client);
    return open;
  });
}

void watch_left_captures(const ipc::AppHandle& app) {
  auto journal = capture_journal(app);
  auto state = app.state<state::AppState>();
  auto env = app.state<platform::Env>();
  if (!journal || !state || !env) return;
  // The journal's server calls end once their bound has passed.
  journal->bound_calls(app.state<TimerQueue>());
  // The journal is one of the application's states and keeps its watch's
  // callbacks: they hold the event sink and weak references, never the
  // states, which would then never go.
  std::weak_ptr<monitor::CaptureJournal> weak = journal;
  std::weak_ptr<state::AppState> weak_state = state;
  const std::shared_ptr<ipc::EventSink>& events = app.event_sink();
  journal->watch(
      [weak_state] {
        auto held = weak_state.lock();
        return held ? open_connection_clients(*held)
                    : std::vector<std::pair<std::string, std::shared_ptr<mongo::Client>>>{};
      },
      [events](const std::string& conn_id, const mongo::ProfilerRestore& done) {
        ipc::emit(*events, ipc::CaptureRestored{conn_id, done.server, done.slow_ms, done.sample_rate});
      },
      [events, weak] {
        if (auto held = weak.lock()) ipc::emit(*events, ipc::CaptureLeft{held->left_behind().size()});
      },
      env->clock, kLeftCaptureTryPause);
}

const ipc::ReplySpec<CaptureInfo>& reply_spec(std::type_identity<CaptureInfo>) {
  using namespace ipc::replies;
  using C = CaptureInfo;
  static const ipc::ReplySpec<C> spec{"CaptureInfo",
                                      {field("untilMs", &C::until_ms), field("previousSlowMs", &C::previous_slow_ms),
                                       field("previousSampleRate", &C::previous_sample_rate)}};
  return spec;
}

CaptureInfo json_sample(std::type_identity<CaptureInfo>) { return {1765700060000, 100, 1}; }

Result<CaptureInfo> pattern_capture_start(state::AppState& state, std::string_view conn_id, std::uint64_t seconds,
                                          double sample_rate, monitor::CaptureJournal& journal,
                                          const std::shared_ptr<TimerQueue>& timers) {
  auto monitor = live_monitor(state, conn_id);
  if (!monitor) return fail("patterns.noMonitor");
  if (monitor->capture_active()) return fail("patterns.captureActive");
  auto client = TRY(state::client_by_conn_id(state, conn_id));
  seconds = std::clamp(seconds, kShortestCaptureSecs, kLongestCaptureSecs);
  sample_rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, kLowestSampleRate, 1.0) : kDefaultSampleRate;

  const std::int64_t until_ms = timers->clock().epoch_ms() + static_cast<std::int64_t>(seconds) * 1000;
  auto begun = TRY(monitor::begin_capture(*client, sample_rate, journal, timers->clock()));
  monitor::CaptureState capture{CancelToken(), until_ms, begun.previous, std::move(begun.hold), CancelToken()};
  if (!monitor->record_capture_if_idle(capture)) {
    // A start that overlapped this one on the same monitor won: this one
    // gives its share back.
    (void)monitor::restore_captured_settings(*client, capture);
    return fail("patterns.captureActive");
  }
  const auto hooked = state::add_close_hook(state, conn_id, "capture", state::CloseStage::capture,
                                            end_on_close(monitor, client, capture.hold));
  if (!hooked) {
    (void)monitor::restore_captured_settings(*client, capture);
    monitor->set_capture(std::nullopt);
    return fail("conn.notConnected");
  }
  // What the server held before is what the capture announces, and the
  // threshold the monitor keeps meanwhile. A server under another copy's
  // capture holds that copy's mark, not a setting of its own: what it held
  // before is then what this monitor read of it (a slowms other than a
  // capture's 0), else the assumed settings. The capture still puts back
  // what it found, so that the other copy's end recognises its mark.
  monitor::PreviousProfilerSettings announced = capture.previous;
  if (announced.slow_ms == 0 && monitor::is_capture_mark(announced.sample_rate)) {
    const std::optional<double> known = monitor->slow_threshold();
    announced = {known && *known != 0 ? *known : monitor::kAssumedSlowMs, monitor::kAssumedSampleRate};
  }
  monitor->set_slow_threshold(announced.slow_ms);
  wait_for_capture_end(timers,
                       std::make_shared<CaptureRun>(
                           CaptureRun{monitor::server_group_of(state, conn_id), client, monitor, capture, timers}),
                       seconds);
  return CaptureInfo{until_ms, announced.slow_ms, announced.sample_rate};
}

void restore_captures_at_exit(state::AppState& state, const Clock& clock) {
  std::vector<std::pair<std::string, std::shared_ptr<monitor::PerfMonitor>>> monitors;
  state.monitors.with([&](auto& map) {
    for (const auto& [id, monitor] : map) monitors.emplace_back(id, monitor);
  });
  // One restore per server at once, waited for a bounded time: a server
  // that does not answer holds up the exit only that long, after which its
  // restore is ended (its call cancelled, its connection closed) and what
  // is not back stays journaled for the next connection. The last restore
  // to finish cancels `all_back`, which ends the wait early. Until every
  // restore has started, this loop counts as one of them: a restore that
  // ends at once (a capture that shares its server's settings with another)
  // must not end the wait for those not started yet.
  struct Pending {
    Mutex mutex;
    std::size_t left MG_GUARDED_BY(mutex) = 1;
    CancelToken all_back;
  };
  auto pending = std::make_shared<Pending>();
  monitor::OwnedThreads restores;
  for (const auto& [id, entry] : monitors) {
    std::shared_ptr<monitor::PerfMonitor> watched = entry;
    auto capture = watched->capture();
    if (!capture) continue;
    auto client = state::client_by_conn_id(state, id);
    if (!client) continue;
    {
      MutexLock lock(pending->mutex);
      ++pending->left;
    }
    const auto started =
        restores.start("mg-restore", [pending, client = *client, watched, capture = std::move(*capture)] {
          if (monitor::restore_captured_settings(*client, capture)) watched->set_capture(std::nullopt);
          MutexLock lock(pending->mutex);
          if (--pending->left == 0) pending->all_back.cancel();
        });
    if (!started) {
      MutexLock lock(pending->mutex);
      --pending->left;
    }
  }
  {
    MutexLock lock(pending->mutex);
    if (--pending->left == 0) return;
  }
  (void)clock.sleep_for(kExitRestoreWait, pending->all_back);
  (void)restores.stop(kExitRestoreEnd);
}

void pattern_capture_stop(state::AppState& state, std::string_view conn_id, const std::shared_ptr<TimerQueue>& timers,
                          std::move_only_function<void()> ended) {
  std::optional<CancelToken> capture_ended;
  state.monitors.with([&](auto& monitors) {
    auto it = monitors.find(std::string(conn_id));
    if (it == monitors.end()) return;
    it->second->cancel_capture();
    if (auto capture = it->second->capture()) capture_ended = capture->ended;
  });
  if (!capture_ended) {
    ended();
    return;
  }
  // Told once the capture has ended, so that the page never sees a stopped
  // capture as running; a restore that does not land in time goes on
  // without holding the answer. Nothing waits meanwhile.
  monitor::wait_on_timers(timers, timers->clock().now() + kStopWait, {*capture_ended},
                          [ended = std::move(ended)](monitor::WaitEnd) mutable { ended(); });
}

const ipc::record::RecordSpec<PatternCaptureStartArgs>& record_spec(std::type_identity<PatternCaptureStartArgs>) {
  namespace record = ipc::record;
  static const record::RecordSpec<PatternCaptureStartArgs> spec{
      "PatternCaptureStartArgs",
      {
          record::required("connId", &PatternCaptureStartArgs::conn_id, ipc::decode::text),
          record::required("seconds", &PatternCaptureStartArgs::seconds, ipc::decode::u64),
          record::required("sampleRate", &PatternCaptureStartArgs::sample_rate, ipc::decode::number),
      }};
  return spec;
}

const ipc::record::RecordSpec<PatternCaptureStopArgs>& record_spec(std::type_identity<PatternCaptureStopArgs>) {
  namespace record = ipc::record;
  static const record::RecordSpec<PatternCaptureStopArgs> spec{
      "PatternCaptureStopArgs", {record::required("connId", &PatternCaptureStopArgs::conn_id, ipc::decode::text)}};
  return spec;
}

ipc::Answer<CaptureInfo> pattern_capture_start_command(ipc::Invocation& in, const PatternCaptureStartArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto timers = ARG(in.state<TimerQueue>("timers"));
  auto journal = capture_journal(in.app());
  // Every capture is journaled: without the application's journal none is
  // begun.
  if (!journal) return fail(other_error("no capture journal: the application's data folder is missing"));
  return pattern_capture_start(*state, args.conn_id, args.seconds, args.sample_rate, *journal, timers);
}

const ipc::record::RecordSpec<CaptureLeftPutBackArgs>& record_spec(std::type_identity<CaptureLeftPutBackArgs>) {
  namespace record = ipc::record;
  static const record::RecordSpec<CaptureLeftPutBackArgs> spec{
      "CaptureLeftPutBackArgs",
      {record::required("id", &CaptureLeftPutBackArgs::id, ipc::decode::text),
       record::required("connId", &CaptureLeftPutBackArgs::conn_id, ipc::decode::text)}};
  return spec;
}

const ipc::record::RecordSpec<CaptureLeftDismissArgs>& record_spec(std::type_identity<CaptureLeftDismissArgs>) {
  namespace record = ipc::record;
  static const record::RecordSpec<CaptureLeftDismissArgs> spec{
      "CaptureLeftDismissArgs", {record::required("id", &CaptureLeftDismissArgs::id, ipc::decode::text)}};
  return spec;
}

ipc::Answer<std::vector<LeftCapture>> capture_left_list_command(ipc::Invocation& in) {
  auto journal = capture_journal(in.app());
  if (!journal) return std::vector<LeftCapture>{};
  return left_captures(*journal);
}

ipc::Answer<void> capture_left_put_back_command(ipc::Invocation& in, const CaptureLeftPutBackArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto journal = capture_journal(in.app());
  if (!journal) return fail("patterns.noCapture");
  auto client = TRY(state::client_by_conn_id(*state, args.conn_id));
  auto done = TRY(journal->put_back(args.id, *client));
  ipc::emit(in.app(), ipc::CaptureRestored{args.conn_id, done.server, done.slow_ms, done.sample_rate});
  return {};
}

ipc::Answer<void> capture_left_dismiss_command(ipc::Invocation& in, const CaptureLeftDismissArgs& args) {
  if (auto journal = capture_journal(in.app())) journal->dismiss(args.id);
  return {};
}

// Answers once the capture has ended, from the timer queue: the quick lane
// that runs the command only signals the capture.
ipc::Answer<void> pattern_capture_stop_command(ipc::Invocation& in, const PatternCaptureStopArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto timers = ARG(in.state<TimerQueue>("timers"));
  auto responder = in.take_responder();
  if (!responder) {
    pattern_capture_stop(*state, args.conn_id, timers, [] {});
    return {};
  }
  pattern_capture_stop(*state, args.conn_id, timers,
                       [responder = std::move(*responder)]() mutable { std::move(responder).send(nullptr); });
  return {};
}

}  // namespace mg::analysis
