// Pattern capture and the patterns report against the wire stand-in (which
// answers "profile") and the plain test server (which does not).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <bson/bson.h>
#include "analysis/pattern_capture.hpp"
#include "analysis/patterns_report.hpp"
#include "connections/connection_commands.hpp"
#include "core/clock.hpp"
#include "core/executor.hpp"
#include "core/json.hpp"
#include "core/thread_set.hpp"
#include "core/timer_queue.hpp"
#include "mongo/operations.hpp"
#include "monitor/capture_journal.hpp"
#include "monitor/perf_monitor.hpp"
#include "monitor/quick_command.hpp"
#include "monitor/slow_log.hpp"
#include "monitor/slow_threshold.hpp"
#include "standin/standin.hpp"
#include "testing.hpp"
#include "thread_names.hpp"

namespace mg::analysis {
namespace {

using Json = mg::Json;

// Stops the capture of connection `id` as the command does and waits for
// the stop's answer, which comes once the capture has ended (or 5 s of
// `timers`' clock have passed). True when it came.
bool stop_capture(state::AppState& state, const std::string& id, const std::shared_ptr<TimerQueue>& timers) {
  auto answered = std::make_shared<std::promise<void>>();
  auto answer = answered->get_future();
  pattern_capture_stop(state, id, timers, [answered] { answered->set_value(); });
  return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// A timer queue on a clock of its own that a test steps.
std::shared_ptr<TimerQueue> timers_on(std::shared_ptr<ManualClock> clock) {
  return std::make_shared<TimerQueue>(std::move(clock), "mg-test-timers");
}

class PatternsOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_ = start_standin();
    ASSERT_TRUE(standin_);
  }
  // The work on the servers ends with the test, as an application's with
  // its runtime, whoever still holds its clients.
  void TearDown() override { work_->shutdown(); }

  // A standalone stand-in in front of the test server, refusing the
  // commands in `unauthorized` and calling `on_command` before each answer.
  // With `host_name`, its serverStatus names it so.
  static std::unique_ptr<standin::StandIn> start_standin(std::set<std::string> unauthorized = {},
                                                         std::function<void(const std::string&)> on_command = {},
                                                         std::string host_name = {}) {
    auto options =
        standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone);
    EXPECT_TRUE(options.has_value());
    if (!options) return nullptr;
    options->unauthorized = std::move(unauthorized);
    options->on_command = std::move(on_command);
    options->host_name = std::move(host_name);
    auto started = standin::StandIn::start(std::move(*options));
    EXPECT_TRUE(started.has_value());
    return started ? std::move(*started) : nullptr;
  }

  // A standalone stand-in that names no process and whose reply to
  // {profile: -1} leaves out the fields `without`, holding `slow_ms` and
  // `sample_rate`.
  static Result<std::unique_ptr<standin::StandIn>> start_leaving_out(std::set<std::string> without, double slow_ms,
                                                                     double sample_rate) {
    auto options = TRY(
        standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone));
    options.hello_without_process = true;
    options.profile_without = std::move(without);
    auto server = TRY(standin::StandIn::start(std::move(options)));
    server->set_profiler(slow_ms, sample_rate);
    return server;
  }

  // Registers a connection (and a live monitor) under `id`.
  std::shared_ptr<monitor::PerfMonitor> open(const std::string& id, const std::string& uri, bool monitored = true) {
    auto client = mongo::Client::create(uri, {.looks = looks_, .work = work_});
    EXPECT_TRUE(client.has_value());
    state_.connections.with_write([&](auto& map) {
      map.emplace(id, state::ConnectionEntry{"server " + id, SecretString(uri), *client});
    });
    if (!monitored) return nullptr;
    auto monitor = std::make_shared<monitor::PerfMonitor>();
    state_.monitors.with([&](auto& map) { map.emplace(id, monitor); });
    return monitor;
  }

  // A report once every monitored server in it is known (its identity is
  // read beside the reports); null when that does not come.
  Json known_report() {
    Json report;
    const bool known = mg::testing::wait_until([&] {
      report = Json(query_patterns(state_, *identities_, timers_));
      const Json& servers = report["servers"];
      return std::all_of(servers.begin(), servers.end(), [](const Json& s) { return s["serverKnown"] == true; });
    });
    return known ? report : Json();
  }

  // Waits for the capture task to clear the record.
  static bool capture_ends(const monitor::PerfMonitor& monitor) {
    return mg::testing::wait_until([&] { return !monitor.capture_active(); });
  }

  // Stops the capture of connection `id` as the command does, and waits
  // for the stop's answer.
  bool stop(const std::string& id) { return stop_capture(state_, id, timers_); }

  // Stops the capture of connection `id` and waits for its end.
  bool stop_and_wait(const std::string& id) {
    (void)stop(id);
    auto monitor = state_.monitors.with([&](auto& map) { return map.at(id); });
    return capture_ends(*monitor);
  }

  // The entries of the journal's file.
  static Json journaled(const monitor::CaptureJournal& journal) {
    return Json::parse(std::ifstream(journal.path()))["captures"];
  }

  // Whether `call`, made again while its server is away, comes to fail at
  // once, as the monitor's readings do: the first try may meet the dropped
  // connection; the ones after it are told that no server is up without
  // waiting out the server selection (whose error says otherwise).
  template <class Call>
  static bool fails_at_once(Call call) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto result = call();
      if (result) return false;
      if (result.error().code() == "mongo.unreachable" && result.error().detail() == monitor::kNoServerUp) return true;
    }
    return false;
  }

  state::AppState state_;
  std::unique_ptr<standin::StandIn> standin_;
  // The program's timer queue, on the real clock.
  std::shared_ptr<TimerQueue> timers_ = std::make_shared<TimerQueue>(real_clock(), "mg-test-timers");
  // What the servers said of themselves, the reports' own.
  std::shared_ptr<ServerIdentities> identities_ = std::make_shared<ServerIdentities>();
  // The journal of the captures the tests start, in a folder of the test's
  // own, as the program's is in its data folder.
  mg::testing::TempDir data_;
  std::shared_ptr<monitor::CaptureJournal> journal_ =
      std::make_shared<monitor::CaptureJournal>(data_.path() / "captures.json", system_file_ops(), *real_clock());
  // The driver's looks at the servers of the connections it opens.
  std::shared_ptr<ThreadSet> looks_ = std::make_shared<ThreadSet>();
  // The program's own work on their servers (the captures' restores).
  std::shared_ptr<WorkShares> work_ = std::make_shared<WorkShares>();
};

TEST_F(PatternsOnServer, CaptureSetsAndRestoresTheProfiler) {
  auto monitor = open("c", standin_->uri());
  const auto before = real_clock()->epoch_ms();
  auto info = pattern_capture_start(state_, "c", 0, 0, *journal_, timers_);  // clamped to 10 s and 0.01
  ASSERT_OK(info);
  EXPECT_GE(info->until_ms, before + 10000);
  EXPECT_LE(info->until_ms, real_clock()->epoch_ms() + 10000);
  EXPECT_EQ(info->previous_slow_ms, 100);
  EXPECT_EQ(Json(*info).dump().substr(0, 11), R"({"untilMs":)");
  EXPECT_EQ(standin_->profiler_slowms(), 0);
  EXPECT_EQ(monitor->slow_threshold(), 100);
  EXPECT_ERROR(pattern_capture_start(state_, "c", 30, 0.5, *journal_, timers_), "patterns.captureActive");

  (void)stop("c");
  ASSERT_TRUE(capture_ends(*monitor));
  EXPECT_EQ(standin_->profiler_slowms(), 100);

  // The monitor's end restores too, and a new capture may start afterwards.
  ASSERT_OK(pattern_capture_start(state_, "c", 600, 1, *journal_, timers_));
  EXPECT_EQ(standin_->profiler_slowms(), 0);
  monitor->cancel();
  ASSERT_TRUE(capture_ends(*monitor));
  EXPECT_EQ(standin_->profiler_slowms(), 100);
  EXPECT_ERROR(pattern_capture_start(state_, "c", 60, 1, *journal_, timers_), "patterns.noMonitor");
}

// The capture's time runs on the clock it is given: it ends, and the
// settings come back, once the clock has passed its seconds, not before.
TEST_F(PatternsOnServer, CaptureEndsWhenItsClockPassesItsTime) {
  auto monitor = open("c", standin_->uri());
  auto clock = std::make_shared<ManualClock>();
  auto timers = timers_on(clock);
  ASSERT_OK(pattern_capture_start(state_, "c", 10, 1, *journal_, timers));
  EXPECT_EQ(standin_->profiler_slowms(), 0);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(std::chrono::seconds(9));
  EXPECT_TRUE(monitor->capture_active());
  EXPECT_EQ(standin_->profiler_slowms(), 0);
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(capture_ends(*monitor));
  EXPECT_EQ(standin_->profiler_slowms(), 100);
}

// Any number of captures end at their time, and at once on a stop, each
// with its server's settings back: a capture waits on the timer queue and
// holds a thread only while its settings are put back. Forty captures on
// forty servers, more than the captures' share of the pool has threads.
TEST_F(PatternsOnServer, FortyCapturesEachEndAtTheirTimeAndOnStop) {
  constexpr int kCaptures = 40;
  auto clock = std::make_shared<ManualClock>();
  auto timers = timers_on(clock);
  std::vector<std::unique_ptr<standin::StandIn>> servers;
  std::vector<std::shared_ptr<monitor::PerfMonitor>> monitors;
  auto id = [](int i) { return "c" + std::to_string(i); };
  for (int i = 0; i < kCaptures; ++i) {
    servers.push_back(start_standin());
    ASSERT_TRUE(servers.back());
    monitors.push_back(open(id(i), servers.back()->uri()));
  }
  auto ended = [&](int i) { return !monitors[i]->capture_active() && servers[i]->profiler_slowms() == 100; };

  for (int i = 0; i < kCaptures; ++i) ASSERT_OK(pattern_capture_start(state_, id(i), 10, 0.5, *journal_, timers));
  for (int i = 0; i < kCaptures; ++i) EXPECT_EQ(servers[i]->profiler_slowms(), 0) << i;
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(std::chrono::seconds(9));
  for (int i = 0; i < kCaptures; ++i) EXPECT_TRUE(monitors[i]->capture_active()) << i << " ended early";
  clock->advance(std::chrono::seconds(1));
  for (int i = 0; i < kCaptures; ++i) {
    EXPECT_TRUE(mg::testing::wait_until([&] { return ended(i); })) << i << " did not end at its time";
    EXPECT_EQ(servers[i]->profiler_sample_rate(), 1.0) << i;
  }

  // A stop ends its capture without a step of the clock, and its answer
  // comes once the settings are back.
  for (int i = 0; i < kCaptures; ++i) ASSERT_OK(pattern_capture_start(state_, id(i), 600, 0.5, *journal_, timers));
  for (int i = 0; i < kCaptures; ++i) {
    ASSERT_TRUE(stop_capture(state_, id(i), timers)) << i << " did not answer";
    EXPECT_TRUE(ended(i)) << i << " did not end on its stop";
  }
  EXPECT_EQ(timers->pending(), 0u) << "a wait outlived its capture";
}

// Servers that froze (a stopped process: connections taken, nothing
// answered) hold only their own places, however many: with captures on
// more frozen servers than the share has places stopped first, the captures of two healthy servers stopped after
// them put their servers back at once, well within the bound of the
// captures' calls, while the frozen ones keep the capture's settings; once
// thawed, the frozen servers are put back too (their restores are tried
// again after their bound, never abandoned).
TEST_F(PatternsOnServer, RestoresOnFrozenServersHoldNoHealthyServersPlace) {
  using namespace std::chrono_literals;
  constexpr int kFrozen = 24;
  constexpr int kHealthy = 2;
  constexpr auto kBound = 2s;
  journal_->bound_calls(timers_, kBound);
  std::vector<std::unique_ptr<standin::StandIn>> servers;
  std::vector<std::shared_ptr<monitor::PerfMonitor>> monitors;
  auto id = [](int i) { return (i < kFrozen ? "frozen " : "healthy ") + std::to_string(i); };
  for (int i = 0; i < kFrozen + kHealthy; ++i) {
    servers.push_back(start_standin());
    ASSERT_TRUE(servers.back());
    monitors.push_back(open(id(i), servers.back()->uri()));
    ASSERT_OK(pattern_capture_start(state_, id(i), 600, 0.5, *journal_, timers_));
    ASSERT_EQ(servers.back()->profiler_slowms(), 0);
  }
  for (int i = 0; i < kFrozen; ++i) servers[i]->set_frozen(true);
  for (int i = 0; i < kFrozen; ++i) pattern_capture_stop(state_, id(i), timers_, [] {});
  const auto stopped = std::chrono::steady_clock::now();
  std::atomic<int> answered{0};
  for (int i = kFrozen; i < kFrozen + kHealthy; ++i) pattern_capture_stop(state_, id(i), timers_, [&] { ++answered; });
  const bool back = mg::testing::wait_until([&] {
    for (int i = kFrozen; i < kFrozen + kHealthy; ++i) {
      if (servers[i]->profiler_slowms() != 100 || monitors[i]->capture_active()) return false;
    }
    return answered == kHealthy;
  });
  const auto took = std::chrono::steady_clock::now() - stopped;
  EXPECT_TRUE(back);
  EXPECT_LT(took, kBound / 2) << "the healthy servers waited for the frozen ones' restores";
  // The frozen servers' first tries end at their bound, unanswered, and
  // hold no place while they wait for their next try.
  std::this_thread::sleep_until(stopped + kBound + 1s);
  EXPECT_EQ(work_->of(CallerKind::capture).running(), 0u) << "a restore outlived its bound";
  for (int i = 0; i < kFrozen; ++i) EXPECT_EQ(servers[i]->profiler_slowms(), 0) << id(i);

  for (int i = 0; i < kFrozen; ++i) servers[i]->set_frozen(false);
  for (int i = 0; i < kFrozen; ++i) {
    EXPECT_TRUE(mg::testing::wait_until([&] { return servers[i]->profiler_slowms() == 100; }, 20s))
        << id(i) << " was not put back after the thaw";
    EXPECT_TRUE(capture_ends(*monitors[i])) << id(i);
  }
  EXPECT_FALSE(journal_->any_left_behind());
}

// The program's exit waits for the servers to take their settings back, on
// the clock it is given and for 2.5 s of it at most: a server that does not
// answer holds the exit up that long, then its restore is ended with the
// exit (no thread of it is left) and its capture stays recorded for the
// journal.
TEST_F(PatternsOnServer, ExitWaitsForTheRestoresOnItsClockAndNoLonger) {
  std::mutex mutex;
  std::condition_variable released;
  bool holding = false;
  auto stalling = start_standin({}, [&](const std::string& command) {
    std::unique_lock lock(mutex);
    if (command == "profile") released.wait(lock, [&] { return !holding; });
  });
  ASSERT_TRUE(stalling);
  auto monitor = open("s", stalling->uri());
  ASSERT_OK(pattern_capture_start(state_, "s", 600, 0.5, *journal_, timers_on(std::make_shared<ManualClock>())));
  EXPECT_EQ(stalling->profiler_slowms(), 0);
  {
    std::lock_guard lock(mutex);
    holding = true;
  }
  ManualClock exit_clock;
  auto exited = std::async(std::launch::async, [&] { restore_captures_at_exit(state_, exit_clock); });
  ASSERT_TRUE(exit_clock.wait_for_sleepers(1));
  exit_clock.advance(std::chrono::milliseconds(2400));
  EXPECT_EQ(exited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  exit_clock.advance(std::chrono::milliseconds(100));
  ASSERT_EQ(exited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Joined; the system drops a joined thread from its list a moment later.
  EXPECT_TRUE(mg::testing::wait_until([] { return mg::testing::threads_named("mg-restore") == 0; }))
      << "a restore outlived the exit";
  EXPECT_TRUE(monitor->capture_active()) << "not back in time: still recorded";
  {
    std::lock_guard lock(mutex);
    holding = false;
  }
  released.notify_all();

  // With every server answering, the exit needs no step of its clock.
  auto answering = start_standin();
  ASSERT_TRUE(answering);
  auto other = open("a", answering->uri());
  ASSERT_OK(pattern_capture_start(state_, "a", 600, 0.5, *journal_, timers_on(std::make_shared<ManualClock>())));
  monitor->set_capture(std::nullopt);
  restore_captures_at_exit(state_, exit_clock);
  EXPECT_FALSE(other->capture_active());
  EXPECT_EQ(answering->profiler_slowms(), 100);
  monitor->cancel();  // the capture tasks, asleep on their clocks, end
  other->cancel();
}

// The exit waits for every server's restore, whichever ends first: eight
// captures joined on one server (all but the last of their shares end at
// once) and one on a server that takes its time to answer the restore,
// among many monitors without a capture (the exit looks at each). Each
// server has its settings back when the exit returns.
TEST_F(PatternsOnServer, TheExitWaitsForEveryRestoreWhateverEndsFirst) {
  std::atomic<bool> slow{false};
  auto late = start_standin({}, [&](const std::string& command) {
    if (command == "profile" && slow) std::this_thread::sleep_for(std::chrono::milliseconds(150));
  });
  ASSERT_TRUE(late);
  constexpr int kJoined = 8;
  auto joined = [](int i) { return "joined " + std::to_string(i); };
  for (int i = 0; i < kJoined; ++i) open(joined(i), standin_->uri());
  open("late", late->uri());
  state_.monitors.with([](auto& map) {
    for (int i = 0; i < 20000; ++i) map.emplace("idle " + std::to_string(i), std::make_shared<monitor::PerfMonitor>());
  });
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    slow = false;
    for (int i = 0; i < kJoined; ++i) ASSERT_OK(pattern_capture_start(state_, joined(i), 600, 0.5, *journal_, timers_));
    ASSERT_OK(pattern_capture_start(state_, "late", 600, 0.5, *journal_, timers_));
    ASSERT_EQ(standin_->profiler_slowms(), 0);
    ASSERT_EQ(late->profiler_slowms(), 0);
    slow = true;
    restore_captures_at_exit(state_, *real_clock());
    EXPECT_EQ(standin_->profiler_slowms(), 100);
    EXPECT_EQ(late->profiler_slowms(), 100) << "the exit did not wait for the late server's restore";
    // What the exit did not put back goes now, for the next round.
    slow = false;
    for (const std::string& id : {std::string("late"), joined(0)}) {
      auto monitor = state_.monitors.with([&](auto& map) { return map.at(id); });
      if (monitor->capture_active()) (void)stop_and_wait(id);
    }
    for (int i = 1; i < kJoined; ++i) (void)stop_and_wait(joined(i));
  }
}

TEST_F(PatternsOnServer, CaptureRefusals) {
  EXPECT_ERROR(pattern_capture_start(state_, "none", 60, 1, *journal_, timers_), "patterns.noMonitor");
  (void)stop("none");  // nothing to stop: no effect, no error

  // A monitor whose connection is gone.
  auto orphan = std::make_shared<monitor::PerfMonitor>();
  state_.monitors.with([&](auto& map) { map.emplace("orphan", orphan); });
  EXPECT_ERROR(pattern_capture_start(state_, "orphan", 60, 1, *journal_, timers_), "conn.notConnected");

  // The plain test server has no profiler: the refusal leaves no capture.
  auto plain = open("plain", mg::testing::test_server_uri());
  auto refused = pattern_capture_start(state_, "plain", 60, 1, *journal_, timers_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code().substr(0, 5), "mongo");
  EXPECT_FALSE(plain->capture_active());
}

// A server whose reply to {profile: -1} leaves out slowms, sampleRate or
// both (and names no process) is judged on the fields it gives: its
// capture's end puts the settings back, with the assumed 100 ms and 1.0 for
// what the reply did not say, and leaves nothing for the open connections
// to try, nor settings the server never gave claimed as what it holds.
TEST_F(PatternsOnServer, AServerWhoseProfileReplyLacksAFieldIsPutBack) {
  struct Case {
    std::set<std::string> without;
    double slow_ms;  // announced at the start and put back at the end
    double sample_rate;
  };
  // The server holds 250 ms and 0.8 before each capture.
  const Case cases[] = {
      {{"slowms"}, 100, 0.8},
      {{"sampleRate"}, 250, 1.0},
      {{"slowms", "sampleRate"}, 100, 1.0},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& field : c.without) name += " " + field;
    SCOPED_TRACE("without" + name);
    auto server = start_leaving_out(c.without, 250, 0.8);
    ASSERT_OK(server);
    mg::testing::TempDir data;
    auto journal =
        std::make_shared<monitor::CaptureJournal>(data.path() / "captures.json", system_file_ops(), *real_clock());
    const std::string id = "without" + name;
    open(id, (*server)->uri());
    auto started = pattern_capture_start(state_, id, 600, 0.5, *journal, timers_);
    ASSERT_OK(started);
    EXPECT_EQ(started->previous_slow_ms, c.slow_ms);
    EXPECT_EQ(started->previous_sample_rate, c.sample_rate);
    EXPECT_EQ((*server)->profiler_slowms(), 0);

    ASSERT_TRUE(stop_and_wait(id));
    EXPECT_EQ((*server)->profiler_slowms(), c.slow_ms) << "the capture's end sent no restore";
    EXPECT_EQ((*server)->profiler_sample_rate(), c.sample_rate);
    // An open connection's try of what was left: nothing is, and no notice
    // says the server holds what it did not say.
    auto client = state::client_by_conn_id(state_, id);
    ASSERT_OK(client);
    (void)monitor::restore_left_behind(**client, *journal);
    for (const LeftCapture& left : left_captures(*journal)) {
      ADD_FAILURE() << "left for the open connections: previous " << left.previous_slow_ms << " ms";
      if (left.now_slow_ms) {
        EXPECT_EQ(*left.now_slow_ms, (*server)->profiler_slowms()) << "a reading never given";
      }
    }
  }
}

// What a try of a left entry read of a server is shown with the entry as
// the server said it: a field its reply to {profile: -1} lacked is shown
// as not known, never as the assumed value. The entry names a process the
// server (which names none) cannot be compared with, and the server holds
// other settings: perhaps its server, so what it holds is shown.
TEST_F(PatternsOnServer, ALeftEntryShowsOnlyWhatTheServerSaidItHolds) {
  struct Case {
    std::set<std::string> without;
    std::optional<double> slow_ms;
    std::optional<double> sample_rate;
  };
  const Case cases[] = {
      {{}, 250, 0.25},
      {{"slowms"}, std::nullopt, 0.25},
      {{"sampleRate"}, 250, std::nullopt},
  };
  const double mark = 0.5000123456789;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.without.empty() ? "both fields" : "without " + *c.without.begin());
    auto server = start_leaving_out(c.without, 250, 0.25);
    ASSERT_OK(server);
    mg::testing::TempDir data;
    const auto path = data.path() / "captures.json";
    Json entry = {
        {"server", "db1:27017"},     {"previousSlowMs", 100},
        {"previousSampleRate", 1.0}, {"setSlowMs", 0},
        {"setSampleRate", mark},     {"evidence", {{"marks", {mark}}, {"processId", "0123456789abcdef01234567"}}}};
    std::ofstream(path) << Json{{"captures", Json::array({entry})}}.dump();
    auto journal = std::make_shared<monitor::CaptureJournal>(path, system_file_ops(), *real_clock());
    auto client = mongo::Client::create((*server)->uri());
    ASSERT_OK(client);
    ASSERT_OK(monitor::restore_left_behind(**client, *journal));
    EXPECT_EQ((*server)->profiler_slowms(), 250) << "nothing is written";
    auto offered = left_captures(*journal);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_TRUE(offered[0].recognisable);
    EXPECT_EQ(offered[0].now_slow_ms, c.slow_ms);
    EXPECT_EQ(offered[0].now_sample_rate, c.sample_rate);
    EXPECT_TRUE(offered[0].now_at_ms.has_value());
  }
}

// Two connections to one server, named two ways, each with a capture: the
// settings from before the first capture come back when the last one ends,
// whichever ends first; the journal holds them until then.
TEST_F(PatternsOnServer, TwoCapturesOnOneServerRestoreTheSettingsFromBeforeBoth) {
  mg::testing::TempDir data;
  auto journal =
      std::make_shared<monitor::CaptureJournal>(data.path() / "captures.json", system_file_ops(), *real_clock());
  const std::string port = std::to_string(standin_->port());
  auto first = open("a", "mongodb://127.0.0.1:" + port + "/?directConnection=true");
  auto second = open("b", "mongodb://localhost:" + port + "/?directConnection=true");
  for (const char* ending_first : {"a", "b"}) {
    SCOPED_TRACE(ending_first);
    auto one = pattern_capture_start(state_, "a", 600, 0.5, *journal, timers_);
    ASSERT_OK(one);
    auto two = pattern_capture_start(state_, "b", 600, 0.25, *journal, timers_);
    ASSERT_OK(two);
    EXPECT_EQ(two->previous_slow_ms, 100);
    EXPECT_EQ(two->previous_sample_rate, 1.0);
    EXPECT_EQ(second->slow_threshold(), 100);
    EXPECT_EQ(standin_->profiler_slowms(), 0);

    const std::string ending_last = std::string(ending_first) == "a" ? "b" : "a";
    auto& ends_first = ending_last == "b" ? *first : *second;
    auto& ends_last = ending_last == "b" ? *second : *first;
    (void)stop(ending_first);
    ASSERT_TRUE(capture_ends(ends_first));
    EXPECT_EQ(standin_->profiler_slowms(), 0) << "the other capture still runs";
    EXPECT_TRUE(journal->left_behind().empty()) << "owned by the running capture";

    (void)stop(ending_last);
    ASSERT_TRUE(capture_ends(ends_last));
    EXPECT_EQ(standin_->profiler_slowms(), 100);
    EXPECT_EQ(standin_->profiler_sample_rate(), 1.0);
    EXPECT_FALSE(journal->any_left_behind());
    EXPECT_EQ(Json::parse(std::ifstream(journal->path()))["captures"], Json::array());
  }
}

// A user who may change the profiler but not read serverStatus still
// captures, and one server reached by two addresses (so named two ways)
// is still one server: whichever capture ends last puts back what it held
// before the first, and the journal is empty after.
TEST_F(PatternsOnServer, OneServerReachedByTwoAddressesWithoutServerStatusIsOneServer) {
  auto refusing = start_standin({"serverStatus"});
  ASSERT_TRUE(refusing);
  refusing->set_profiler(250, 0.8);
  mg::testing::TempDir data;
  auto journal =
      std::make_shared<monitor::CaptureJournal>(data.path() / "captures.json", system_file_ops(), *real_clock());
  const std::string port = std::to_string(refusing->port());
  open("n", "mongodb://127.0.0.1:" + port + "/?directConnection=true");
  open("h", "mongodb://localhost:" + port + "/?directConnection=true");
  for (const char* ending_first : {"n", "h"}) {
    SCOPED_TRACE(ending_first);
    ASSERT_OK(pattern_capture_start(state_, "n", 600, 0.5, *journal, timers_));
    const Json file = Json::parse(std::ifstream(journal->path()));
    EXPECT_EQ(file["captures"][0]["server"], "127.0.0.1:" + port) << file;
    auto second = pattern_capture_start(state_, "h", 600, 0.5, *journal, timers_);
    ASSERT_OK(second);
    EXPECT_EQ(second->previous_slow_ms, 250);
    EXPECT_EQ(second->previous_sample_rate, 0.8);
    EXPECT_EQ(journaled(*journal).size(), 1u);

    ASSERT_TRUE(stop_and_wait(ending_first));
    EXPECT_EQ(refusing->profiler_slowms(), 0) << "the other capture still runs";
    ASSERT_TRUE(stop_and_wait(std::string(ending_first) == "n" ? "h" : "n"));
    EXPECT_EQ(refusing->profiler_slowms(), 250);
    EXPECT_EQ(refusing->profiler_sample_rate(), 0.8);
    EXPECT_EQ(journaled(*journal), Json::array());
  }
}

// Two servers that name themselves alike (the machine's name alone, as
// servers behind containers do), a capture on each: each ends with its own
// settings back, whichever ends first, and neither gets the other's.
TEST_F(PatternsOnServer, TwoServersThatNameThemselvesAlikeKeepTheirOwnSettings) {
  auto one = start_standin({}, {}, "db-host");
  auto other = start_standin({}, {}, "db-host");
  ASSERT_TRUE(one && other);
  mg::testing::TempDir data;
  auto journal =
      std::make_shared<monitor::CaptureJournal>(data.path() / "captures.json", system_file_ops(), *real_clock());
  open("one", one->uri());
  open("other", other->uri());
  for (const char* ending_first : {"one", "other"}) {
    SCOPED_TRACE(ending_first);
    one->set_profiler(250, 1.0);
    other->set_profiler(400, 0.8);
    auto a = pattern_capture_start(state_, "one", 600, 0.5, *journal, timers_);
    ASSERT_OK(a);
    auto b = pattern_capture_start(state_, "other", 600, 0.5, *journal, timers_);
    ASSERT_OK(b);
    EXPECT_EQ(a->previous_slow_ms, 250);
    EXPECT_EQ(b->previous_slow_ms, 400);
    EXPECT_EQ(b->previous_sample_rate, 0.8);
    EXPECT_EQ(journaled(*journal).size(), 2u);

    ASSERT_TRUE(stop_and_wait(ending_first));
    ASSERT_TRUE(stop_and_wait(std::string(ending_first) == "one" ? "other" : "one"));
    EXPECT_EQ(one->profiler_slowms(), 250);
    EXPECT_EQ(one->profiler_sample_rate(), 1.0);
    EXPECT_EQ(other->profiler_slowms(), 400);
    EXPECT_EQ(other->profiler_sample_rate(), 0.8);
    EXPECT_EQ(Json::parse(std::ifstream(journal->path()))["captures"], Json::array());
  }
}

// A server that already holds what a running capture set, but names itself
// otherwise than that capture's server, is another server: its capture
// keeps its own settings, and the first server gets its own back even when
// its capture ends first.
TEST_F(PatternsOnServer, AServerNamedOtherwiseIsAnotherServerWhateverItHolds) {
  auto other = start_standin();
  ASSERT_TRUE(other);
  standin_->set_profiler(250, 1.0);
  other->set_profiler(0, 0.5);
  open("one", standin_->uri());
  open("other", other->uri());
  ASSERT_OK(pattern_capture_start(state_, "one", 600, 0.5, *journal_, timers_));
  auto second = pattern_capture_start(state_, "other", 600, 0.5, *journal_, timers_);
  ASSERT_OK(second);
  EXPECT_EQ(second->previous_slow_ms, 0);
  ASSERT_TRUE(stop_and_wait("one"));
  EXPECT_EQ(standin_->profiler_slowms(), 250);
  EXPECT_EQ(standin_->profiler_sample_rate(), 1.0);
  ASSERT_TRUE(stop_and_wait("other"));
  EXPECT_EQ(other->profiler_slowms(), 0);
  EXPECT_EQ(other->profiler_sample_rate(), 0.5);
}

// The stop answers once the capture has ended: its settings are back and
// the monitor no longer holds it the moment the stop returns, so the page
// never shows a stopped capture's countdown again. Stops come at once after
// the start and a moment later, as a user's do.
TEST_F(PatternsOnServer, AStopAnswersOnceTheCaptureHasEnded) {
  auto monitor = open("c", standin_->uri());
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    auto started = pattern_capture_start(state_, "c", 600, 0.5, *journal_, timers_);
    EXPECT_OK(started);
    if (!started) break;
    EXPECT_EQ(standin_->profiler_slowms(), 0);
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
    ASSERT_TRUE(stop("c"));
    EXPECT_FALSE(monitor->capture_active());
    EXPECT_EQ(standin_->profiler_slowms(), 100);
  }
  monitor->cancel();
  EXPECT_TRUE(capture_ends(*monitor));
}

// A server that is away when a capture ends gets its settings back once it
// returns, however long it was away, while the connection stays open: the
// restore is tried again with growing pauses, not given up after two tries.
TEST_F(PatternsOnServer, TheRestoreIsTriedUntilItLands) {
  auto monitor = open("c", standin_->uri() + "&serverSelectionTimeoutMS=300");
  auto clock = std::make_shared<ManualClock>();
  auto timers = timers_on(clock);
  ASSERT_OK(pattern_capture_start(state_, "c", 600, 0.5, *journal_, timers));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  standin_->set_down(true);
  pattern_capture_stop(state_, "c", timers, [] {});
  // Each failed try pauses on the clock; a minute of outage and more.
  for (int pause = 0; pause < 6; ++pause) {
    ASSERT_TRUE(clock->wait_for_sleepers(1)) << "gave up after " << pause;
    EXPECT_TRUE(monitor->capture_active()) << "restoring";
    clock->advance(std::chrono::seconds(30));
  }
  standin_->set_down(false);
  ASSERT_TRUE(mg::testing::wait_until([&] {
    if (clock->sleepers() == 1) clock->advance(std::chrono::seconds(30));
    return !monitor->capture_active();
  }));
  EXPECT_EQ(standin_->profiler_slowms(), 100);
  EXPECT_EQ(standin_->profiler_sample_rate(), 1.0);
}

// The journal left by an earlier run is outside input: read with a depth
// bound, a file nested deeper than any journal counts as empty; an entry
// of an older run (without what its capture set) still reads; an entry with
// values no capture of the program could have written is dropped.
TEST(CaptureJournalFile, ReadsOnlyWhatACaptureCouldHaveLeft) {
  mg::testing::TempDir data;
  const auto path = data.path() / "captures.json";
  std::string deep = R"({"captures":[{"server":"s:1","previousSlowMs":100,"previousSampleRate":1,"x":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}]}";
  auto entry = [](const std::string& members) { return R"({"captures":[{"server":"s:1",)" + members + "}]}"; };
  const std::pair<std::string, bool> files[] = {
      {entry(R"("previousSlowMs":100,"previousSampleRate":1)"), true},
      {entry(R"("previousSlowMs":100,"previousSampleRate":1,"setSlowMs":0,"setSampleRate":0.5)"), true},
      {entry(R"("previousSlowMs":0,"previousSampleRate":0,"setSlowMs":0,"setSampleRate":1)"), true},
      {entry(R"("previousSlowMs":2147483647,"previousSampleRate":0.5)"), true},
      {entry(R"("previousSlowMs":9.9e18,"previousSampleRate":1)"), false},
      {entry(R"("previousSlowMs":2147483648,"previousSampleRate":1)"), false},
      {entry(R"("previousSlowMs":1e300,"previousSampleRate":1)"), false},
      {entry(R"("previousSlowMs":-5,"previousSampleRate":1)"), false},
      {entry(R"("previousSlowMs":99.5,"previousSampleRate":1)"), false},
      {entry(R"("previousSlowMs":100,"previousSampleRate":1e308)"), false},
      {entry(R"("previousSlowMs":100,"previousSampleRate":-0.1)"), false},
      {entry(R"("previousSlowMs":100,"previousSampleRate":1,"setSampleRate":7)"), false},
      {entry(R"("previousSlowMs":100,"previousSampleRate":1,"setSampleRate":0)"), false},
      {entry(R"("previousSlowMs":100,"previousSampleRate":1,"setSampleRate":"0.5")"), false},
      {entry(R"("previousSlowMs":100,"previousSampleRate":1,"setSlowMs":5)"), false},
      {entry(R"("previousSlowMs":"100","previousSampleRate":1)"), false},
      {entry(R"("previousSlowMs":100,"previousSampleRate":1,"evidence":{"marks":[0.5000000001],"pid":7})"), true},
      {entry(R"("previousSlowMs":100,"previousSampleRate":1,"evidence":{"marks":[0.5000123456789],"pid":7})"), true},
      {entry(R"("previousSlowMs":1,"previousSampleRate":1,"evidence":{"marks":[0.5000123456789],"processId":"ab"})"),
       true},
      {entry(R"("previousSlowMs":100,"previousSampleRate":1,"evidence":{"marks":[]})"), false},
      {entry(R"("previousSlowMs":100,"previousSampleRate":1,"evidence":{"marks":[7]})"), false},
      {entry(R"("previousSlowMs":100,"previousSampleRate":1,"evidence":{"marks":["0.5"]})"), false},
      {entry(R"("previousSlowMs":100,"previousSampleRate":1,"evidence":{"marks":[0.5,0.5,0.5,0.5,0.5]})"), false},
      {entry(R"("previousSlowMs":100,"previousSampleRate":1,"evidence":[0.5])"), false},
      {entry(R"("previousSampleRate":1)"), false},
      {R"({"captures":[{"server":5,"previousSlowMs":100,"previousSampleRate":1}]})", false},
      {R"({"captures":[[1]]})", false},
      {deep, false},
      {"not json", false},
  };
  for (const auto& [text, readable] : files) {
    std::ofstream(path) << text;
    monitor::CaptureJournal journal(path, system_file_ops(), *real_clock());
    EXPECT_EQ(journal.any_left_behind(), readable) << text.substr(0, 120);
    if (!readable) continue;
    auto left = journal.left_behind();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].second.server, "s:1");
    // Only a mark no one sets by chance, with the fingerprint of its server,
    // is evidence: an older run's entry, a round mark or a missing
    // fingerprint is offered, never applied.
    EXPECT_EQ(left[0].second.has_evidence(), text.find("processId") != std::string::npos) << text.substr(0, 160);
  }
}

// A journal as a run that was cut short leaves it: a capture began on
// `server` (its settings `before`) and the program never ended it. The
// server keeps the capture's settings; the journal is read anew, as the
// next run reads it.
std::shared_ptr<monitor::CaptureJournal> crash_journal(const std::filesystem::path& path, standin::StandIn& server,
                                                       monitor::PreviousProfilerSettings before, double rate) {
  server.set_profiler(before.slow_ms, before.sample_rate);
  {
    auto journal = std::make_shared<monitor::CaptureJournal>(path, system_file_ops(), *real_clock());
    auto client = mongo::Client::create(server.uri());
    EXPECT_TRUE(client.has_value());
    if (!client) return nullptr;
    auto begun = monitor::begin_capture(**client, rate, *journal, *real_clock());
    EXPECT_TRUE(begun.has_value());
    // The share goes without a restore, as with a crash: the entry stays.
  }
  EXPECT_EQ(server.profiler_slowms(), 0);
  return std::make_shared<monitor::CaptureJournal>(path, system_file_ops(), *real_clock());
}

// After a crash, another server that holds slowms 0 and the very sample rate
// the capture chose (its administrator logs everything, or another copy of
// the program captures there) is never written and never spends the entry;
// the server the capture changed gets its settings back, and only it.
TEST_F(PatternsOnServer, ACrashIsUndoneOnlyOnTheServerItChanged) {
  struct Case {
    const char* name;
    double rate;                          // the capture's chosen rate
    std::set<std::string> other_refuses;  // what the other server refuses
    std::string alike;                    // both servers name themselves so
  };
  const Case cases[] = {
      {"rate 1.0", 1.0, {}, ""},
      {"rate 0.1, the default", 0.1, {}, ""},
      {"rate 0.1, servers named alike", 0.1, {}, "db-host"},
      {"rate 1.0, the other refuses serverStatus", 1.0, {"serverStatus"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto changed = start_standin({}, {}, c.alike);
    auto other = start_standin(c.other_refuses, {}, c.alike);
    ASSERT_TRUE(changed && other);
    mg::testing::TempDir data;
    auto journal = crash_journal(data.path() / "captures.json", *changed, {250, 1.0}, c.rate);
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->left_behind().size(), 1u);

    other->set_profiler(0, c.rate);
    auto other_client = mongo::Client::create(other->uri());
    ASSERT_OK(other_client);
    auto untouched = monitor::restore_left_behind(**other_client, *journal);
    ASSERT_OK(untouched);
    EXPECT_FALSE(*untouched);
    EXPECT_EQ(other->profiler_slowms(), 0);
    EXPECT_EQ(other->profiler_sample_rate(), c.rate);
    EXPECT_EQ(journal->left_behind().size(), 1u) << "the entry is not spent";

    auto changed_client = mongo::Client::create(changed->uri());
    ASSERT_OK(changed_client);
    auto restored = monitor::restore_left_behind(**changed_client, *journal);
    ASSERT_OK(restored);
    ASSERT_TRUE(*restored);
    EXPECT_EQ((*restored)->slow_ms, 250);
    EXPECT_EQ(changed->profiler_slowms(), 250);
    EXPECT_EQ(changed->profiler_sample_rate(), 1.0);
    EXPECT_FALSE(journal->any_left_behind());
    EXPECT_EQ(Json::parse(std::ifstream(journal->path()))["captures"], Json::array());
  }
}

// A server that restarted since the crash no longer holds the capture's
// settings and needs nothing back, even when its administrator has it log
// everything at the very rate the capture chose: it is not written, and the
// entry stays for the user to dismiss.
TEST_F(PatternsOnServer, AServerThatRestartedSinceTheCrashIsNotWritten) {
  mg::testing::TempDir data;
  auto journal = crash_journal(data.path() / "captures.json", *standin_, {250, 1.0}, 0.1);
  ASSERT_TRUE(journal);
  standin_->restart();
  EXPECT_EQ(standin_->profiler_slowms(), 100);
  standin_->set_profiler(0, 0.1);
  auto client = mongo::Client::create(standin_->uri());
  ASSERT_OK(client);
  auto untouched = monitor::restore_left_behind(**client, *journal);
  ASSERT_OK(untouched);
  EXPECT_FALSE(*untouched);
  EXPECT_EQ(standin_->profiler_slowms(), 0);
  EXPECT_EQ(standin_->profiler_sample_rate(), 0.1);
  ASSERT_EQ(left_captures(*journal).size(), 1u);
}

// A server that names its process (a router's topologyVersion processId)
// and holds other settings than the capture left is that capture's server
// with its settings changed since: nothing is written and nothing is left
// to undo. Another process holding other settings leaves the entry as it
// is.
TEST_F(PatternsOnServer, AServerThatNamesItsProcessAndHoldsOtherSettingsEndsItsEntry) {
  auto start_router = [] {
    auto options =
        standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::mongos);
    EXPECT_TRUE(options.has_value());
    auto started = standin::StandIn::start(std::move(*options));
    EXPECT_TRUE(started.has_value());
    return started ? std::move(*started) : nullptr;
  };
  auto router = start_router();
  auto other = start_router();
  ASSERT_TRUE(router && other);
  mg::testing::TempDir data;
  auto journal = crash_journal(data.path() / "captures.json", *router, {250, 1.0}, 0.5);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->left_behind()[0].second.fingerprint.known()) << "the router named its process";

  other->set_profiler(0, 0.25);
  auto other_client = mongo::Client::create(other->uri());
  ASSERT_OK(other_client);
  ASSERT_OK(monitor::restore_left_behind(**other_client, *journal));
  EXPECT_EQ(journal->left_behind().size(), 1u) << "another process says nothing of the entry";

  router->set_profiler(300, 0.25);
  auto client = mongo::Client::create(router->uri());
  ASSERT_OK(client);
  auto untouched = monitor::restore_left_behind(**client, *journal);
  ASSERT_OK(untouched);
  EXPECT_FALSE(*untouched);
  EXPECT_EQ(router->profiler_slowms(), 300);
  EXPECT_EQ(router->profiler_sample_rate(), 0.25);
  EXPECT_FALSE(journal->any_left_behind());
}

// An entry that does not say which server it belongs to (a journal of an
// older version, or one written by hand naming some other host) is never
// applied, whatever a server holds: it is offered to the user, who puts it
// back on a server of their choice or dismisses it. An entry whose mark no
// server holds stays offered until then too.
TEST_F(PatternsOnServer, AnEntryWithoutEvidenceIsOfferedNeverApplied) {
  mg::testing::TempDir data;
  const auto path = data.path() / "captures.json";
  std::ofstream(path) << R"({"captures":[)"
                      << R"({"server":"some-other-host:27017","previousSlowMs":2147483647,"previousSampleRate":0},)"
                      << R"({"server":"db1:27017","previousSlowMs":250,"previousSampleRate":0.8,"setSlowMs":0,)"
                      << R"("setSampleRate":0.5},)"
                      << R"({"server":"db2:27017","previousSlowMs":300,"previousSampleRate":1,"setSlowMs":0,)"
                      << R"("setSampleRate":0.5000000001,"evidence":{"marks":[0.5000000001]}}]})";
  auto journal = std::make_shared<monitor::CaptureJournal>(path, system_file_ops(), *real_clock());
  ASSERT_EQ(journal->left_behind().size(), 3u);
  const double held[] = {0, 0.5, 1.0};
  auto client = mongo::Client::create(standin_->uri());
  ASSERT_OK(client);
  for (double rate : held) {
    SCOPED_TRACE(rate);
    standin_->set_profiler(0, rate);
    auto untouched = monitor::restore_left_behind(**client, *journal);
    ASSERT_OK(untouched);
    EXPECT_FALSE(*untouched);
    EXPECT_EQ(standin_->profiler_slowms(), 0);
    EXPECT_EQ(standin_->profiler_sample_rate(), rate);
  }
  auto offered = left_captures(*journal);
  ASSERT_EQ(offered.size(), 3u);
  std::map<std::string, LeftCapture> by_server;
  for (const LeftCapture& left : offered) by_server[left.server] = left;
  EXPECT_FALSE(by_server["some-other-host:27017"].recognisable);
  EXPECT_FALSE(by_server["db1:27017"].recognisable);
  EXPECT_FALSE(by_server["db2:27017"].recognisable) << "a mark without its server's fingerprint proves nothing";

  // The user's answers: one put back where they say, one dismissed.
  auto put = journal->put_back(by_server["db1:27017"].id, **client);
  ASSERT_OK(put);
  EXPECT_EQ(put->server, "db1:27017");
  EXPECT_EQ(standin_->profiler_slowms(), 250);
  EXPECT_EQ(standin_->profiler_sample_rate(), 0.8);
  journal->dismiss(by_server["some-other-host:27017"].id);
  EXPECT_EQ(standin_->profiler_slowms(), 250) << "a dismissal writes nothing";
  auto again = journal->put_back(by_server["db1:27017"].id, **client);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "patterns.noCapture");
  ASSERT_EQ(left_captures(*journal).size(), 1u);
  // What is left is what the next run reads.
  monitor::CaptureJournal reread(path, system_file_ops(), *real_clock());
  ASSERT_EQ(reread.left_behind().size(), 1u);
  EXPECT_EQ(reread.left_behind()[0].second.server, "db2:27017");
}

// A capture on a server that already holds slowms 0 and the sample rate a
// running capture of another server chose is a capture of its own, even
// when nothing else tells the two servers apart (they name themselves
// alike, or refuse serverStatus): each ends with its own settings.
TEST_F(PatternsOnServer, ADifferentServerNeverJoinsARunningCapture) {
  struct Case {
    const char* name;
    std::set<std::string> refused;
    std::string alike;
  };
  const Case cases[] = {
      {"named alike, one pid", {}, "db-host"},
      {"serverStatus refused", {"serverStatus"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = start_standin(c.refused, {}, c.alike);
    auto second = start_standin(c.refused, {}, c.alike);
    ASSERT_TRUE(first && second);
    first->set_profiler(250, 1.0);
    second->set_profiler(0, 0.5);
    const std::string one = std::string(c.name) + "/first";
    const std::string two = std::string(c.name) + "/second";
    open(one, first->uri());
    open(two, second->uri());
    ASSERT_OK(pattern_capture_start(state_, one, 600, 0.5, *journal_, timers_));
    auto joined = pattern_capture_start(state_, two, 600, 0.5, *journal_, timers_);
    ASSERT_OK(joined);
    EXPECT_EQ(joined->previous_slow_ms, 0);
    EXPECT_EQ(joined->previous_sample_rate, 0.5);
    ASSERT_TRUE(stop_and_wait(two));
    ASSERT_TRUE(stop_and_wait(one));
    EXPECT_EQ(first->profiler_slowms(), 250);
    EXPECT_EQ(first->profiler_sample_rate(), 1.0);
    EXPECT_EQ(second->profiler_slowms(), 0);
    EXPECT_EQ(second->profiler_sample_rate(), 0.5);
  }
}

// A capturing connection closed while its server is away: once the server
// is back, another connection still open to it puts the settings back,
// without a new connect.
TEST_F(PatternsOnServer, AnotherOpenConnectionRestoresWhatAClosedOneCouldNot) {
  mg::testing::TempDir data;
  auto journal =
      std::make_shared<monitor::CaptureJournal>(data.path() / "captures.json", system_file_ops(), *real_clock());
  std::mutex mutex;
  std::vector<std::string> restored_on;
  journal->watch([this] { return open_connection_clients(state_); },
                 [&](const std::string& conn_id, const mongo::ProfilerRestore&) {
                   std::lock_guard lock(mutex);
                   restored_on.push_back(conn_id);
                 },
                 {}, real_clock(), std::chrono::milliseconds(100));
  standin_->set_profiler(250, 0.8);
  auto capturing = open("capturing", standin_->uri());
  open("watching", standin_->uri(), false);
  ASSERT_OK(pattern_capture_start(state_, "capturing", 600, 0.5, *journal, timers_));
  standin_->set_down(true);
  // The restore of a closing connection fails at once: the first try meets
  // the dropped connection, and once the driver has looked again a try does
  // not wait out server selection.
  {
    auto capture = capturing->capture();
    ASSERT_TRUE(capture);
    auto client = state::client_by_conn_id(state_, "capturing");
    ASSERT_OK(client);
    ASSERT_TRUE(fails_at_once([&] { return monitor::restore_captured_settings(**client, *capture); }));
  }
  connections::disconnect(state_, "capturing");
  ASSERT_TRUE(capture_ends(*capturing));
  ASSERT_TRUE(mg::testing::wait_until([&] { return journal->any_left_behind(); }));
  EXPECT_EQ(standin_->profiler_slowms(), 0);

  standin_->set_down(false);
  ASSERT_TRUE(mg::testing::wait_until([&] { return standin_->profiler_slowms() == 250; }, std::chrono::seconds(30)));
  EXPECT_EQ(standin_->profiler_sample_rate(), 0.8);
  ASSERT_TRUE(mg::testing::wait_until([&] { return !journal->any_left_behind(); }));
  ASSERT_TRUE(mg::testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return !restored_on.empty();
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(restored_on, std::vector<std::string>{"watching"});
}

// One server that holds its answer never holds up a capture on another:
// the changes to one server's settings wait only for that server.
TEST_F(PatternsOnServer, AStalledServerHoldsUpNoCaptureOfAnother) {
  std::mutex mutex;
  std::condition_variable released;
  bool held = true;
  bool stalled = false;
  auto options =
      standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone);
  ASSERT_OK(options);
  options->on_message = [&](const Json& body) {
    // The change of the profiler's settings waits until released.
    if (!body.contains("profile") || !body.contains("slowms")) return;
    std::unique_lock lock(mutex);
    stalled = true;
    released.wait(lock, [&] { return !held; });
  };
  auto stalling = standin::StandIn::start(std::move(*options));
  ASSERT_OK(stalling);
  mg::testing::TempDir data;
  auto journal =
      std::make_shared<monitor::CaptureJournal>(data.path() / "captures.json", system_file_ops(), *real_clock());
  open("stalling", (*stalling)->uri());
  open("healthy", standin_->uri());
  auto slow = std::async(std::launch::async,
                         [&] { return pattern_capture_start(state_, "stalling", 600, 0.5, *journal, timers_); });
  ASSERT_TRUE(mg::testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return stalled;
  }));
  auto quick = std::async(std::launch::async,
                          [&] { return pattern_capture_start(state_, "healthy", 600, 0.5, *journal, timers_); });
  const bool answered = quick.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  {
    std::lock_guard lock(mutex);
    held = false;
  }
  released.notify_all();
  ASSERT_TRUE(answered) << "the healthy server's capture waited for the stalled one";
  ASSERT_OK(quick.get());
  EXPECT_EQ(standin_->profiler_slowms(), 0);
  ASSERT_OK(slow.get());
  ASSERT_TRUE(stop_and_wait("healthy"));
  ASSERT_TRUE(stop_and_wait("stalling"));
  EXPECT_EQ(standin_->profiler_slowms(), 100);
  EXPECT_EQ((*stalling)->profiler_slowms(), 100);
}

// A start while the server is away fails at once, as the monitor's readings
// do, rather than after the whole server-selection time.
TEST_F(PatternsOnServer, AStartOnAServerThatIsAwayFailsAtOnce) {
  auto monitor = open("c", standin_->uri());
  ASSERT_OK(pattern_capture_start(state_, "c", 600, 0.5, *journal_, timers_));
  ASSERT_TRUE(stop_and_wait("c"));
  standin_->set_down(true);
  EXPECT_TRUE(fails_at_once([&] { return pattern_capture_start(state_, "c", 600, 0.5, *journal_, timers_); }));
  EXPECT_FALSE(monitor->capture_active());
  standin_->set_down(false);
}

monitor::SlowOp slow_op(const char* command, double ms, const char* plan) {
  monitor::SlowOp op;
  op.op = "find";
  op.ns = "shop.users";
  op.command = Json::parse(command);
  op.duration_ms = ms;
  op.plan_summary = plan;
  return op;
}

TEST_F(PatternsOnServer, ReportChecksIndexesWhereThePatternRan) {
  auto monitor = open("c", mg::testing::test_server_uri());
  open("closed-monitor-only", mg::testing::test_server_uri(), false);
  auto client = state::client_by_conn_id(state_, "c");
  ASSERT_OK(client);
  const std::string db = "an_report_" + std::to_string(real_clock()->epoch_ms());
  bson::Document create;
  bson_append_utf8(create.mutable_get(), "createIndexes", -1, "users", 5);
  bson_t indexes, index, key;
  bson_append_array_begin(create.mutable_get(), "indexes", -1, &indexes);
  bson_append_document_begin(&indexes, "0", 1, &index);
  bson_append_document_begin(&index, "key", 3, &key);
  bson_append_int32(&key, "a", 1, 1);
  bson_append_int32(&key, "b", 1, -1);
  bson_append_int32(&key, "c", 1, 1);
  bson_append_document_end(&index, &key);
  bson_append_utf8(&index, "name", 4, "abc", 3);
  bson_append_document_end(&indexes, &index);
  bson_append_array_end(create.mutable_get(), &indexes);
  ASSERT_OK(mongo::run_command(**client, db, create.get()));

  monitor->set_slow_threshold(std::nullopt);
  monitor->with_captured([&](monitor::Ring<monitor::SharedSlowOp>& ring) {
    auto indexed = slow_op(R"({"find":"users","filter":{"a":1},"sort":{"b":-1}})", 150, "COLLSCAN");
    indexed.ns = db + ".users";
    ring.push(std::make_shared<const monitor::SlowOp>(indexed));
    auto missing = slow_op(R"({"find":"users","filter":{"z":1}})", 20, "COLLSCAN");
    missing.ns = db + ".nothere";
    missing.command = Json::parse(R"({"find":"nothere","filter":{"z":1}})");
    ring.push(std::make_shared<const monitor::SlowOp>(missing));
  });
  // A monitor without an open connection is left out.
  state_.monitors.with([](auto& map) { map.emplace("gone", std::make_shared<monitor::PerfMonitor>()); });

  Json report = known_report();
  ASSERT_EQ(report["servers"].size(), 1u);
  EXPECT_EQ(
      report["servers"][0].dump(),
      R"({"connId":"c","name":"server c","slowMs":null,"captureUntilMs":null,"observed":2,"serverId":"c","serverKnown":true})");
  ASSERT_EQ(report["patterns"].size(), 2u);
  const Json& first = report["patterns"][0];
  EXPECT_EQ(first["kind"], "slow");  // 150 ms against the assumed 100
  EXPECT_EQ(first["suggestion"]["keys"], R"({"a":1,"b":-1})");
  EXPECT_EQ(first["databases"][0]["existingIndex"], "abc");
  EXPECT_EQ(first["databases"][0]["indexCheckFailed"], false);
  const Json& second = report["patterns"][1];
  EXPECT_EQ(second["kind"], "fastImprovable");
  EXPECT_TRUE(second["databases"][0]["existingIndex"].is_null());
  EXPECT_EQ(second["databases"][0]["indexCheckFailed"], true);

  query_patterns_clear(state_);
  Json cleared = query_patterns(state_, *identities_);
  EXPECT_TRUE(cleared["patterns"].empty());
  EXPECT_EQ(cleared["servers"][0]["observed"], 0);
  bson::Document drop;
  bson_append_int32(drop.mutable_get(), "dropDatabase", -1, 1);
  (void)mongo::run_command(**client, db, drop.get());
}

TEST_F(PatternsOnServer, IndexChecksOfAServerThatWentAwayFailAtOnce) {
  // A long selection timeout: an index check that waited for server
  // selection would hold the report for a minute per collection.
  auto monitor = open("c", standin_->uri() + "&serverSelectionTimeoutMS=60000");
  auto client = state::client_by_conn_id(state_, "c");
  ASSERT_OK(client);
  ASSERT_TRUE(monitor::read_server_slowms(**client).has_value());  // the server is up
  monitor->with_captured([&](monitor::Ring<monitor::SharedSlowOp>& ring) {
    for (const char* coll : {"a", "b"}) {
      auto op = slow_op(R"({"find":"c","filter":{"x":1}})", 150, "COLLSCAN");
      op.ns = std::string("gone.") + coll;
      op.command = Json{{"find", coll}, {"filter", {{"x", 1}}}};
      ring.push(std::make_shared<const monitor::SlowOp>(op));
    }
  });
  standin_.reset();  // the server goes away
  // Each report checks two collections; the first check may still meet the
  // closed socket. Every check after it must fail without waiting out the
  // selection timeout (a bound far below it, not a speed goal).
  for (int round = 0; round < 2; ++round) {
    auto report = std::async(std::launch::async, [this] { return Json(query_patterns(state_, *identities_)); });
    ASSERT_EQ(report.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "round " << round;
    Json json = report.get();
    ASSERT_EQ(json["patterns"].size(), 2u);
    for (const Json& pattern : json["patterns"]) {
      EXPECT_EQ(pattern["databases"][0]["indexCheckFailed"], true) << pattern.dump();
    }
  }
}

// One copy of the program: its own registry, journal and connection.
struct ProgramCopy {
  ProgramCopy(const std::filesystem::path& path, const std::string& uri)
      : journal(std::make_shared<monitor::CaptureJournal>(path, system_file_ops(), *real_clock())) {
    auto created = mongo::Client::create(uri, {.work = work});
    EXPECT_TRUE(created.has_value());
    if (created) client = *created;
    state.connections.with_write([&](auto& map) { map.emplace("c", state::ConnectionEntry{"server", {}, client}); });
    monitor = std::make_shared<monitor::PerfMonitor>();
    // The threshold the monitor's start reads from the server.
    if (client) monitor->set_slow_threshold(monitor::read_server_slowms(*client));
    state.monitors.with([&](auto& map) { map.emplace("c", monitor); });
  }
  Result<CaptureInfo> start() { return pattern_capture_start(state, "c", 600, 0.5, *journal, timers); }
  bool stop() {
    (void)stop_capture(state, "c", timers);
    return mg::testing::wait_until([&] { return !monitor->capture_active(); });
  }
  // What this copy's open connection does while entries are left.
  void try_left() { (void)monitor::restore_left_behind(*client, *journal); }

  // The copy's own work on its server (its captures' restores).
  std::shared_ptr<WorkShares> work = std::make_shared<WorkShares>();
  state::AppState state;
  std::shared_ptr<monitor::CaptureJournal> journal;
  std::shared_ptr<mongo::Client> client;
  std::shared_ptr<monitor::PerfMonitor> monitor;
  std::shared_ptr<TimerQueue> timers = std::make_shared<TimerQueue>(real_clock(), "mg-test-timers");
  ~ProgramCopy() { work->shutdown(); }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;
};

// A stand-in of `kind`; a standalone names no process.
std::unique_ptr<standin::StandIn> start_of_kind(standin::Kind kind) {
  auto options = standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, kind);
  EXPECT_TRUE(options.has_value());
  if (!options) return nullptr;
  options->hello_without_process = kind == standin::Kind::standalone;
  auto started = standin::StandIn::start(std::move(*options));
  EXPECT_TRUE(started.has_value());
  return started ? std::move(*started) : nullptr;
}

// Two copies of the program capture one server in overlapping windows, in
// each order of starts and ends, on a server that names its process (a
// hello with a topologyVersion processId) and on one that does not: the
// server ends with the settings from before both. Until the open
// connections of the copy that could not put its settings back have done
// so, that copy's journal names the server.
TEST_F(PatternsOnServer, TwoCopiesOfTheProgramLeaveTheSettingsFromBeforeBoth) {
  struct Kind {
    const char* name;
    standin::Kind kind;
  };
  const Kind kinds[] = {{"with a processId", standin::Kind::mongos},
                        {"without a processId", standin::Kind::standalone}};
  struct Order {
    const char* name;
    bool second_starts_first;
    bool first_starter_ends_first;
  };
  const Order orders[] = {
      {"A, B start; A ends first", false, true},
      {"A, B start; B ends first", false, false},
      {"B, A start; B ends first", true, true},
      {"B, A start; A ends first", true, false},
  };
  for (const Kind& kind : kinds) {
    for (const Order& order : orders) {
      SCOPED_TRACE(std::string(kind.name) + ", " + order.name);
      auto server = start_of_kind(kind.kind);
      ASSERT_TRUE(server);
      server->set_profiler(250, 1.0);
      mg::testing::TempDir data;
      ProgramCopy a(data.path() / "a.json", server->uri());
      ProgramCopy b(data.path() / "b.json", server->uri());
      ProgramCopy& first = order.second_starts_first ? b : a;
      ProgramCopy& second = order.second_starts_first ? a : b;
      ASSERT_OK(first.start());
      auto joined = second.start();
      ASSERT_OK(joined);
      // The second copy finds the first one's mark, and announces what the
      // server held before it, as its monitor read it, not that mark.
      EXPECT_EQ(joined->previous_slow_ms, 250) << "the other copy's mark was announced";
      EXPECT_EQ(joined->previous_sample_rate, 1.0);
      EXPECT_EQ(server->profiler_slowms(), 0);
      ProgramCopy& ends_first = order.first_starter_ends_first ? first : second;
      ProgramCopy& ends_last = order.first_starter_ends_first ? second : first;
      ASSERT_TRUE(ends_first.stop());
      EXPECT_EQ(server->profiler_slowms(), 0) << "the other copy still captures";
      ASSERT_TRUE(ends_last.stop());
      if (order.first_starter_ends_first) {
        // The first copy could not put its settings back: the server held
        // the second one's mark. Its journal names the server until its
        // open connection finds its own mark again.
        ASSERT_EQ(left_captures(*first.journal).size(), 1u);
        EXPECT_EQ(left_captures(*first.journal)[0].previous_slow_ms, 250);
        EXPECT_EQ(server->profiler_slowms(), 0);
      }
      for (int round = 0; round < 2; ++round) {
        a.try_left();
        b.try_left();
      }
      EXPECT_EQ(server->profiler_slowms(), 250);
      EXPECT_EQ(server->profiler_sample_rate(), 1.0);
      EXPECT_TRUE(left_captures(*a.journal).empty());
      EXPECT_TRUE(left_captures(*b.journal).empty());
    }
  }
}

// The copy that ends last hands the server back to the capture it found
// there; when the copy of that capture is gone (it ended first and
// exited), the server is named in both journals: the gone copy's (for its
// next run, which puts its settings back), and the last one's, which says
// it handed the server to another copy's capture and what the server holds.
TEST_F(PatternsOnServer, ACopyThatHandsTheServerToAGoneCopysCaptureSaysSo) {
  auto server = start_of_kind(standin::Kind::mongos);
  ASSERT_TRUE(server);
  server->set_profiler(250, 1.0);
  mg::testing::TempDir data;
  const auto path_a = data.path() / "a.json";
  {
    ProgramCopy b(data.path() / "b.json", server->uri());
    {
      ProgramCopy a(path_a, server->uri());
      ASSERT_OK(a.start());
      ASSERT_OK(b.start());
      ASSERT_TRUE(a.stop());
      ASSERT_EQ(left_captures(*a.journal).size(), 1u);
    }
    ASSERT_TRUE(b.stop());
    auto left = left_captures(*b.journal);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].handed);
    EXPECT_EQ(left[0].now_slow_ms, 0);
    EXPECT_EQ(server->profiler_slowms(), 0);
    b.try_left();
    EXPECT_EQ(left_captures(*b.journal).size(), 1u) << "the other copy's mark is still there";
  }
  // The next run of the copy that was gone puts its settings back.
  ProgramCopy again(path_a, server->uri());
  ASSERT_EQ(left_captures(*again.journal).size(), 1u);
  again.try_left();
  EXPECT_EQ(server->profiler_slowms(), 250);
  EXPECT_EQ(server->profiler_sample_rate(), 1.0);
  EXPECT_TRUE(left_captures(*again.journal).empty());
}

// A server left marked by a copy that is gone (killed during its capture):
// each capture this copy runs there hands the server back to that mark at
// its end, and one entry says so, however many captures ran.
TEST_F(PatternsOnServer, CapturesOverAGoneCopysMarkLeaveOneEntry) {
  const double gone_mark = 0.2500123456789;
  auto server = start_of_kind(standin::Kind::standalone);
  ASSERT_TRUE(server);
  server->set_profiler(0, gone_mark);
  mg::testing::TempDir data;
  ProgramCopy copy(data.path() / "captures.json", server->uri());
  for (int capture = 0; capture < 8; ++capture) {
    SCOPED_TRACE(capture);
    auto started = copy.start();
    ASSERT_OK(started);
    // What the server held before the gone copy's capture is not known
    // here (its monitor read that capture's 0): the assumed settings are
    // announced, never the mark.
    EXPECT_EQ(started->previous_slow_ms, 100);
    EXPECT_EQ(started->previous_sample_rate, 1.0);
    ASSERT_TRUE(copy.stop());
    EXPECT_EQ(server->profiler_slowms(), 0);
    EXPECT_EQ(server->profiler_sample_rate(), gone_mark);
    auto left = left_captures(*copy.journal);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].handed);
    EXPECT_EQ(left[0].now_sample_rate, gone_mark);
  }
  EXPECT_EQ(journaled(*copy.journal).size(), 1u);
}

// A mark proves a server only when no one could have set it by chance: a
// round rate (what a person sets) is no mark, and an entry without the
// fingerprint of its server is never applied, whatever the server holds.
// Both are offered to the user instead.
TEST_F(PatternsOnServer, AnEntryThatCouldBeForgedIsOfferedNeverApplied) {
  struct Case {
    const char* name;
    double rate;
  };
  const Case cases[] = {{"1.0", 1.0}, {"0.5", 0.5}, {"0.2", 0.2}, {"0.1", 0.1}, {"an odd rate", 0.1000123456789}};
  auto client = mongo::Client::create(standin_->uri());
  ASSERT_OK(client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mg::testing::TempDir data;
    const auto path = data.path() / "captures.json";
    Json entry = {{"server", "some-other-host:27017"}, {"previousSlowMs", 2147483647},
                  {"previousSampleRate", 0},           {"setSlowMs", 0},
                  {"setSampleRate", c.rate},           {"evidence", {{"marks", {c.rate}}}}};
    std::ofstream(path) << Json{{"captures", Json::array({entry})}}.dump();
    auto journal = std::make_shared<monitor::CaptureJournal>(path, system_file_ops(), *real_clock());
    ASSERT_EQ(journal->left_behind().size(), 1u);
    standin_->set_profiler(0, c.rate);
    auto untouched = monitor::restore_left_behind(**client, *journal);
    ASSERT_OK(untouched);
    EXPECT_FALSE(*untouched);
    EXPECT_EQ(standin_->profiler_slowms(), 0);
    EXPECT_EQ(standin_->profiler_sample_rate(), c.rate);
    auto left = left_captures(*journal);
    ASSERT_EQ(left.size(), 1u) << "offered to the user";
    EXPECT_FALSE(left[0].recognisable);
  }
}

// An entry holding a mark of the program's own form and the fingerprint of
// another server is not the server's when the two fingerprints share no
// field to compare (a processId where the server names no process; a host,
// pid and start time where the server names only its process): whatever
// mark the server holds, nothing of the entry is written, neither by the
// try on connect nor by a capture's start, and the entry stays offered.
TEST_F(PatternsOnServer, AnEntryWhoseFingerprintTheServerCannotAnswerIsNeverApplied) {
  const double mark = 0.5000123456789;
  struct Case {
    const char* name;
    standin::Kind kind;
    std::set<std::string> refused;
    Json fingerprint;
  };
  const Case cases[] = {
      {"a processId, the server names none",
       standin::Kind::standalone,
       {},
       {{"processId", "65a1b2c3d4e5f60718293a4b"}}},
      {"host, pid and start, the server names only its process",
       standin::Kind::mongos,
       {"serverStatus"},
       {{"host", "some-other-host:27017"}, {"pid", 4242}, {"startMs", 1765700000000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, c.kind);
    ASSERT_OK(options);
    options->hello_without_process = c.kind == standin::Kind::standalone;
    options->unauthorized = c.refused;
    auto server = standin::StandIn::start(std::move(*options));
    ASSERT_OK(server);
    mg::testing::TempDir data;
    const auto path = data.path() / "captures.json";
    Json evidence = c.fingerprint;
    evidence["marks"] = Json::array({mark});
    Json entry = {{"server", "some-other-host:27017"},
                  {"previousSlowMs", 2147483647},
                  {"previousSampleRate", 0},
                  {"setSlowMs", 0},
                  {"setSampleRate", mark},
                  {"evidence", evidence}};
    std::ofstream(path) << Json{{"captures", Json::array({entry})}}.dump();
    auto journal = std::make_shared<monitor::CaptureJournal>(path, system_file_ops(), *real_clock());
    ASSERT_EQ(journal->left_behind().size(), 1u);
    ASSERT_TRUE(journal->left_behind()[0].second.has_evidence());
    (*server)->set_profiler(0, mark);
    auto client = mongo::Client::create((*server)->uri());
    ASSERT_OK(client);

    auto untouched = monitor::restore_left_behind(**client, *journal);
    ASSERT_OK(untouched);
    EXPECT_FALSE(*untouched);
    std::atomic<int> restores{0};
    journal->connected(**client, [&](const mongo::ProfilerRestore&) { ++restores; });
    ASSERT_TRUE(mg::testing::wait_until([&] { return journal->threads_running() == 0; }));
    EXPECT_EQ(restores, 0);
    EXPECT_EQ((*server)->profiler_slowms(), 0);
    EXPECT_EQ((*server)->profiler_sample_rate(), mark);

    // A capture's start replaces what the server holds, not what the entry says.
    const std::string id = c.name;
    open(id, (*server)->uri());
    auto started = pattern_capture_start(state_, id, 600, 0.5, *journal, timers_);
    ASSERT_OK(started);
    // The mark it found is announced as nothing the server held of its own.
    EXPECT_EQ(started->previous_slow_ms, 100);
    EXPECT_EQ(started->previous_sample_rate, 1.0);
    ASSERT_TRUE(stop_and_wait(id));
    EXPECT_EQ((*server)->profiler_slowms(), 0);
    EXPECT_EQ((*server)->profiler_sample_rate(), mark);
    auto offered = left_captures(*journal);
    EXPECT_TRUE(std::ranges::any_of(offered, [](const LeftCapture& left) {
      return left.server == "some-other-host:27017" && left.previous_slow_ms == 2147483647;
    })) << "the planted entry is still offered";
  }
}

// Two servers that name themselves alike (two containers of one machine
// name) and no processId share no lock: a capture on one goes ahead while
// the other holds its profile command. Whether their pids tell them apart
// or they give no pid at all: a name is no evidence of one server.
TEST_F(PatternsOnServer, ServersNamedAlikeShareNoLock) {
  struct Case {
    const char* name;
    std::int64_t slow_pid;
    std::int64_t fast_pid;
    bool without_pid;
  };
  const Case cases[] = {
      {"told apart by their pids", 1, 7, false},
      {"no pid: only their addresses differ", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool release = false;
    auto hold_profile = [&](const std::string& command) {
      if (command != "profile") return;
      std::unique_lock lock(mutex);
      holding = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    };
    auto alike = [&](std::function<void(const std::string&)> on_command, std::int64_t pid) {
      auto options =
          standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone);
      EXPECT_TRUE(options.has_value());
      options->host_name = "db-host";
      options->pid = pid;
      options->status_without_pid = c.without_pid;
      options->hello_without_process = true;
      options->on_command = std::move(on_command);
      auto started = standin::StandIn::start(std::move(*options));
      EXPECT_TRUE(started.has_value());
      return started ? std::move(*started) : nullptr;
    };
    auto slow = alike(hold_profile, c.slow_pid);
    auto fast = alike({}, c.fast_pid);
    ASSERT_TRUE(slow && fast);
    const std::string slow_id = std::string("slow/") + c.name;
    const std::string fast_id = std::string("fast/") + c.name;
    open(slow_id, slow->uri());
    open(fast_id, fast->uri());
    auto held = std::async(std::launch::async,
                           [&] { return pattern_capture_start(state_, slow_id, 600, 0.5, *journal_, timers_); });
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return holding; }));
    }
    auto quick = std::async(std::launch::async,
                            [&] { return pattern_capture_start(state_, fast_id, 600, 0.5, *journal_, timers_); });
    const bool went_ahead = quick.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(went_ahead) << "the fast server's capture waited for the other server";
    ASSERT_OK(quick.get());
    ASSERT_OK(held.get());
    ASSERT_TRUE(stop_and_wait(fast_id));
    ASSERT_TRUE(stop_and_wait(slow_id));
    EXPECT_EQ(fast->profiler_slowms(), 100);
    EXPECT_EQ(slow->profiler_slowms(), 100);
  }
}

// A stand-in that names no process, its profile commands seen by `on_message`
// before they are answered.
std::unique_ptr<standin::StandIn> start_without_process(std::set<std::string> refused,
                                                        std::function<void(const Json&)> on_message) {
  auto options =
      standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone);
  EXPECT_TRUE(options.has_value());
  if (!options) return nullptr;
  options->hello_without_process = true;
  options->unauthorized = std::move(refused);
  options->on_message = std::move(on_message);
  auto started = standin::StandIn::start(std::move(*options));
  EXPECT_TRUE(started.has_value());
  return started ? std::move(*started) : nullptr;
}

// One copy of the program, two connections to one server that names no
// process, a capture started on each at the same moment (the first start's
// reading of the settings waits a moment for the second's): the two
// captures are one group, both report the settings from before both, and
// whichever ends last puts them back; nothing is left in the journal.
TEST_F(PatternsOnServer, SimultaneousStartsThroughTwoConnectionsAreOneCapture) {
  std::mutex mutex;
  std::condition_variable seen;
  int reads = 0;
  auto server = start_without_process({}, [&](const Json& body) {
    if (!body.contains("profile") || body.contains("slowms")) return;
    std::unique_lock lock(mutex);
    ++reads;
    seen.notify_all();
    // The first reading waits for a second one, which comes only when
    // both starts read the server before either changes it.
    if (reads == 1) seen.wait_for(lock, std::chrono::milliseconds(500), [&] { return reads > 1; });
  });
  ASSERT_TRUE(server);
  mg::testing::TempDir data;
  auto journal =
      std::make_shared<monitor::CaptureJournal>(data.path() / "captures.json", system_file_ops(), *real_clock());
  const std::string port = std::to_string(server->port());
  open("a", "mongodb://127.0.0.1:" + port + "/?directConnection=true");
  open("b", "mongodb://localhost:" + port + "/?directConnection=true");
  for (const char* ending_first : {"a", "b"}) {
    SCOPED_TRACE(ending_first);
    {
      std::lock_guard lock(mutex);
      reads = 0;
    }
    server->set_profiler(250, 1.0);
    auto one =
        std::async(std::launch::async, [&] { return pattern_capture_start(state_, "a", 600, 0.5, *journal, timers_); });
    auto two =
        std::async(std::launch::async, [&] { return pattern_capture_start(state_, "b", 600, 0.5, *journal, timers_); });
    for (auto* started : {&one, &two}) {
      auto info = started->get();
      ASSERT_OK(info);
      EXPECT_EQ(info->previous_slow_ms, 250);
      EXPECT_EQ(info->previous_sample_rate, 1.0);
    }
    EXPECT_EQ(journaled(*journal).size(), 1u) << "one entry for the one server";
    ASSERT_TRUE(stop_and_wait(ending_first));
    EXPECT_EQ(server->profiler_slowms(), 0) << "the other capture still runs";
    ASSERT_TRUE(stop_and_wait(std::string(ending_first) == "a" ? "b" : "a"));
    EXPECT_EQ(server->profiler_slowms(), 250);
    EXPECT_EQ(server->profiler_sample_rate(), 1.0);
    EXPECT_FALSE(journal->any_left_behind());
    EXPECT_EQ(journaled(*journal), Json::array());
  }
}

// Through a slow link: the server has taken the first capture's mark but
// its answer is late when a second capture starts through another
// connection. The second joins the first and reports the settings from
// before both, not the first one's mark; the last to end puts them back.
// Also when the connections say nothing of the server (serverStatus
// refused) and reach it at two addresses, so that the two starts do not
// wait for each other: the mark the second start finds is the first one's.
TEST_F(PatternsOnServer, ASecondStartWhileTheFirstChangeIsOnItsWayJoinsIt) {
  const std::set<std::string> refusals[] = {{}, {"serverStatus"}};
  for (const auto& refused : refusals) {
    SCOPED_TRACE(refused.empty() ? "serverStatus answered" : "serverStatus refused");
    std::mutex mutex;
    std::condition_variable seen;
    int changes = 0;
    int reads_after_change = 0;
    standin::StandIn* relay = nullptr;
    auto server = start_without_process(refused, [&](const Json& body) {
      if (!body.contains("profile")) return;
      std::unique_lock lock(mutex);
      if (!body.contains("slowms")) {
        if (changes > 0) ++reads_after_change;
        seen.notify_all();
        return;
      }
      if (++changes != 1) return;
      // The server acts at once; its answer waits for the other start's
      // reading (or a moment, when that start waits for this one).
      relay->set_profiler(0, body["sampleRate"].get<double>());
      seen.wait_for(lock, std::chrono::milliseconds(500), [&] { return reads_after_change > 0; });
    });
    ASSERT_TRUE(server);
    relay = server.get();
    server->set_profiler(250, 1.0);
    mg::testing::TempDir data;
    auto journal =
        std::make_shared<monitor::CaptureJournal>(data.path() / "captures.json", system_file_ops(), *real_clock());
    const std::string port = std::to_string(server->port());
    const std::string a = std::string(refused.empty() ? "answered" : "refused") + "/a";
    const std::string b = std::string(refused.empty() ? "answered" : "refused") + "/b";
    open(a, "mongodb://127.0.0.1:" + port + "/?directConnection=true");
    open(b, "mongodb://localhost:" + port + "/?directConnection=true");
    auto first =
        std::async(std::launch::async, [&] { return pattern_capture_start(state_, a, 600, 0.5, *journal, timers_); });
    ASSERT_TRUE(mg::testing::wait_until([&] {
      std::lock_guard lock(mutex);
      return changes > 0;
    }));
    auto second = pattern_capture_start(state_, b, 600, 0.25, *journal, timers_);
    ASSERT_OK(second);
    EXPECT_EQ(second->previous_slow_ms, 250);
    EXPECT_EQ(second->previous_sample_rate, 1.0);
    ASSERT_OK(first.get());
    ASSERT_TRUE(stop_and_wait(a));
    EXPECT_EQ(server->profiler_slowms(), 0) << "the other capture still runs";
    ASSERT_TRUE(stop_and_wait(b));
    EXPECT_EQ(server->profiler_slowms(), 250);
    EXPECT_EQ(server->profiler_sample_rate(), 1.0);
    EXPECT_FALSE(journal->any_left_behind());
  }
}

// The stop answers once the capture has ended: at its answer the settings
// are back and the monitor shows no capture, even when the server takes
// its time to answer the restore.
TEST_F(PatternsOnServer, StopAnswersOnceTheCaptureHasEnded) {
  std::atomic<bool> slow{false};
  auto server = start_standin({}, [&](const std::string& command) {
    if (command == "profile" && slow) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  ASSERT_TRUE(server);
  auto monitor = open("s", server->uri());
  ASSERT_OK(pattern_capture_start(state_, "s", 600, 0.5, *journal_, timers_));
  slow = true;
  ASSERT_TRUE(stop("s"));
  EXPECT_FALSE(monitor->capture_active());
  EXPECT_EQ(server->profiler_slowms(), 100);
}

// The slow operations of the server's log, as a monitor's sampler reads
// them (each knowing its log line).
std::vector<monitor::SlowOp> logged_ops(const std::string& uri) {
  std::vector<monitor::SlowOp> ops;
  auto client = mongo::Client::create(uri);
  EXPECT_TRUE(client.has_value());
  if (!client) return ops;
  bson_t* command = BCON_NEW("getLog", "global");
  auto reply = monitor::run_monitoring_command(**client, "admin", *command);
  bson_destroy(command);
  EXPECT_TRUE(reply.has_value());
  if (!reply) return ops;
  for (monitor::KeyedSlowOp& line : monitor::read_slow_log_lines(*reply)) ops.push_back(std::move(line.op));
  return ops;
}

// One server reached through two connections is one server in the report:
// each operation it logged counts once (executions and time as the server
// logged them, not twice), its rows and databases name it once, by the
// connection whose id is the server id both connections carry; another
// server that logged the same lines counts for itself.
TEST_F(PatternsOnServer, OneServerThroughTwoConnectionsCountsOnce) {
  auto other = start_standin();
  ASSERT_TRUE(other);
  auto one = open("one", standin_->uri());
  auto two = open("two", standin_->uri());
  auto three = open("three", other->uri());
  const std::vector<monitor::SlowOp> logged = logged_ops(standin_->uri());
  ASSERT_GE(logged.size(), 2u);
  double logged_ms = 0;
  for (const monitor::SlowOp& op : logged) logged_ms += op.duration_ms;
  for (const auto& [monitor, uri] : {std::pair{one, standin_->uri()}, {two, standin_->uri()}, {three, other->uri()}}) {
    for (monitor::SlowOp& op : logged_ops(uri))
      monitor->with_captured([&](monitor::Ring<monitor::SharedSlowOp>& ring) {
        ring.push(std::make_shared<const monitor::SlowOp>(std::move(op)));
      });
  }
  Json report = known_report();
  std::map<std::string, std::string> ids;
  for (const Json& server : report["servers"]) ids[server["connId"]] = server["serverId"];
  EXPECT_EQ(ids["one"], ids["two"]);
  EXPECT_NE(ids["one"], ids["three"]);
  ASSERT_FALSE(report["patterns"].empty());
  std::uint64_t executions = 0;
  double total_ms = 0;
  for (const Json& pattern : report["patterns"]) {
    SCOPED_TRACE(pattern["shape"].dump());
    executions += pattern["executions"].get<std::uint64_t>();
    total_ms += pattern["totalMs"].get<double>();
    EXPECT_EQ(pattern["serverCount"], 2) << "each server logged it";
    std::set<std::pair<std::string, std::string>> rows;
    for (const Json& row : pattern["databases"]) {
      EXPECT_TRUE(row["connId"] == ids["one"] || row["connId"] == ids["three"])
          << row["connId"] << ": each server is named by one of its connections";
      EXPECT_TRUE(rows.emplace(row["connId"], row["db"]).second) << "one row per server and database";
    }
    EXPECT_EQ(pattern["dbCount"], rows.size());
  }
  EXPECT_EQ(executions, 2 * logged.size()) << "once per server, not once per connection";
  EXPECT_NEAR(total_ms, 2 * logged_ms, 1e-6);
}

// A report never waits for a server to say who it is: beside a server that
// answers 90 s late the report answers at once, saying which servers it
// does not know yet (each then counts as a server of its own); once the
// server has answered, a later report knows it.
TEST_F(PatternsOnServer, AReportDoesNotWaitForALateServer) {
  std::mutex mutex;
  std::condition_variable released;
  bool holding = true;
  auto late = start_standin({}, [&](const std::string& command) {
    std::unique_lock lock(mutex);
    if (command == "serverStatus") released.wait_for(lock, std::chrono::seconds(90), [&] { return !holding; });
  });
  ASSERT_TRUE(late);
  auto release = [&] {
    {
      std::lock_guard lock(mutex);
      holding = false;
    }
    released.notify_all();
  };
  for (const auto& monitor : {open("late", late->uri()), open("quick", standin_->uri())}) {
    monitor->with_captured([&](monitor::Ring<monitor::SharedSlowOp>& ring) {
      ring.push(std::make_shared<const monitor::SlowOp>(slow_op(R"({"find":"users","filter":{"a":1}})", 20, "IXSCAN")));
    });
  }
  for (int round = 0; round < 2; ++round) {
    auto report =
        std::async(std::launch::async, [this] { return Json(query_patterns(state_, *identities_, timers_)); });
    const bool answered = report.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!answered) release();
    ASSERT_TRUE(answered) << "the report waited for the late server (round " << round << ")";
    Json json = report.get();
    ASSERT_EQ(json["servers"].size(), 2u);
    for (const Json& server : json["servers"]) {
      if (server["connId"] == "late") {
        EXPECT_EQ(server["serverKnown"], false);
        EXPECT_EQ(server["serverId"], "late");
      }
    }
  }
  release();
  Json report = known_report();
  ASSERT_EQ(report["servers"].size(), 2u);
  EXPECT_NE(report["servers"][0]["serverId"], report["servers"][1]["serverId"]);
}

// A report never waits for an index list either: beside a server that
// answers listIndexes 20 s late, a report and a second one sent meanwhile
// answer at once, the late server's target not checked yet, while another
// server's list, read beside the first report, is known to a later one;
// once the late server has answered, a later report knows its list too.
TEST_F(PatternsOnServer, AReportDoesNotWaitForALateIndexList) {
  std::mutex mutex;
  std::condition_variable released;
  bool holding = true;
  auto release = [&] {
    {
      std::lock_guard lock(mutex);
      holding = false;
    }
    released.notify_all();
  };
  auto options =
      standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone);
  ASSERT_OK(options);
  options->on_message = [&](const Json& body) {
    if (!body.contains("listIndexes")) return;
    std::unique_lock lock(mutex);
    released.wait_for(lock, std::chrono::seconds(20), [&] { return !holding; });
  };
  auto late = standin::StandIn::start(std::move(*options));
  ASSERT_OK(late);
  const std::string db = "an_late_lists_" + std::to_string(real_clock()->epoch_ms());
  const auto monitors = {open("late", (*late)->uri()), open("quick", standin_->uri())};
  auto client = state::client_by_conn_id(state_, "quick");
  ASSERT_OK(client);
  bson::Document create;
  BSON_APPEND_UTF8(create.mutable_get(), "create", "users");
  ASSERT_OK(mongo::run_command(**client, db, create.get()));
  for (const auto& monitor : monitors) {
    monitor->with_captured([&](monitor::Ring<monitor::SharedSlowOp>& ring) {
      auto op = slow_op(R"({"find":"users","filter":{"a":1}})", 150, "COLLSCAN");
      op.ns = db + ".users";
      ring.push(std::make_shared<const monitor::SlowOp>(op));
    });
  }
  // Whether the index check of the pattern's target on connection `id` is
  // known: checked against the list (no index for it there).
  auto checked = [](const Json& report, const std::string& id) {
    for (const Json& pattern : report["patterns"]) {
      for (const Json& target : pattern["databases"]) {
        if (target["connId"] == id) return target["indexCheckFailed"] == false;
      }
    }
    return false;
  };
  for (int round = 0; round < 2; ++round) {
    auto report =
        std::async(std::launch::async, [this] { return Json(query_patterns(state_, *identities_, timers_)); });
    const bool answered = report.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!answered) release();
    ASSERT_TRUE(answered) << "the report waited for the late index list (round " << round << ")";
    Json json = report.get();
    ASSERT_FALSE(json["patterns"].empty());
    EXPECT_FALSE(checked(json, "late")) << json.dump();
    EXPECT_TRUE(json["patterns"][0]["suggestion"].is_object()) << json.dump();
  }
  Json report;
  EXPECT_TRUE(mg::testing::wait_until([&] {
    report = Json(query_patterns(state_, *identities_, timers_));
    return checked(report, "quick");
  })) << "the quick server's list waited for the late one's: "
      << report.dump();
  EXPECT_FALSE(checked(report, "late"));
  release();
  EXPECT_TRUE(
      mg::testing::wait_until([&] { return checked(Json(query_patterns(state_, *identities_, timers_)), "late"); }));
  bson::Document drop;
  BSON_APPEND_INT32(drop.mutable_get(), "dropDatabase", 1);
  (void)mongo::run_command(**client, db, drop.get());
}

}  // namespace
}  // namespace mg::analysis
