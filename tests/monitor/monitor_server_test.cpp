// The monitoring commands end to end: through the wire-protocol stand-in
// (recorded monitoring replies, everything else from the test server) and
// against the plain test server.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/executor.hpp"
#include "core/thread_set.hpp"
#include "core/timer_queue.hpp"
#include "mongo/client.hpp"
#include "mongo/topology.hpp"
#include "monitor/capture_journal.hpp"
#include "monitor/hot_collections.hpp"
#include "monitor/monitor_harness.hpp"
#include "monitor/own_calls.hpp"
#include "monitor/perf_monitor.hpp"
#include "monitor/quick_command.hpp"
#include "monitor/sampler.hpp"
#include "monitor/server_status.hpp"
#include "monitor/slow_threshold.hpp"
#include "state/app_state.hpp"
#include "tests/standin/standin.hpp"
#include "thread_names.hpp"

namespace mg::monitor {
namespace {

using namespace std::chrono_literals;
using testing::Json;
using testing::MonitorHarness;

std::unique_ptr<standin::StandIn> start_standin(standin::Kind kind = standin::Kind::replica,
                                                std::set<std::string> unauthorized = {}) {
  auto options = standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, kind);
  EXPECT_TRUE(options.has_value());
  if (!options) return nullptr;
  options->unauthorized = std::move(unauthorized);
  auto started = standin::StandIn::start(std::move(*options));
  EXPECT_TRUE(started.has_value()) << started.error().to_text();
  return started ? std::move(*started) : nullptr;
}

// Whether the driver still counts a server of the client as up.
bool driver_lists_a_server(mongo::Client& client) {
  auto lease = client.lease();
  if (!lease) return false;
  bool up = false;
  for (const mongo::KnownServer& server : mongo::known_servers(*lease)) up = up || server.type != "Unknown";
  return up;
}

std::vector<Json> opids(const Json& tick) {
  std::vector<Json> out;
  for (const Json& op : tick["ops"]) out.push_back(op["opid"]);
  return out;
}

// The samplers keep their pace on a clock that the tests step: each step
// lets exactly one wait pass.
class StandInMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_ = start_standin();
    ASSERT_TRUE(standin_);
    conn_id_ = harness_.connect(standin_->uri());
    ASSERT_FALSE(conn_id_.empty());
  }
  void TearDown() override {
    if (!conn_id_.empty()) (void)harness_.call("disconnect", {{"connId", conn_id_}});
  }

  Json start(std::uint64_t interval_ms = 250) {
    return harness_.ok("perf_start", {{"connId", conn_id_}, {"intervalMs", interval_ms}});
  }

  // The wait the sampler has begun, once it sleeps (none: it never did).
  // The queue sleeps for its earliest callback: the reply bound of a cycle
  // that has just ended goes first.
  std::optional<std::chrono::milliseconds> pending_wait() {
    auto timers = harness_.app().state<TimerQueue>();
    if (!timers || !mg::testing::wait_until([&] {
          return timers->pending() == 1 && clock_->wait_for_sleepers(1) && clock_->next_wake() == timers->next_due();
        })) {
      return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(*clock_->next_wake() - clock_->now());
  }
  // Lets the sampler's wait pass and waits for the tick that follows.
  void step() {
    auto wait = pending_wait();
    ASSERT_TRUE(wait) << "the sampler never waited";
    const std::size_t seen = harness_.page->ticks_of(conn_id_).size();
    // Rates divide by the wall-clock time between two readings: the next
    // one is read at a later millisecond than the last.
    const std::int64_t last = real_clock()->epoch_ms();
    ASSERT_TRUE(mg::testing::wait_until([&] { return real_clock()->epoch_ms() > last; }));
    clock_->advance(*wait);
    ASSERT_TRUE(harness_.page->wait_for(conn_id_, seen + 1, 10s));
  }
  std::size_t ticks() const { return harness_.page->ticks_of(conn_id_).size(); }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::unique_ptr<standin::StandIn> standin_;
  MonitorHarness harness_{clock_};
  std::string conn_id_;
};

TEST_F(StandInMonitorTest, TicksArriveAtTheIntervalWithRatesHotCollectionsOperationsAndSlowOnes) {
  Json snapshot = start();
  EXPECT_EQ(snapshot.dump(), R"({"history":[],"header":null,"slow":[],"slowMs":100.0})");
  ASSERT_TRUE(harness_.page->wait_for(conn_id_, 1, 10s));
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(step());
  auto ticks = harness_.page->ticks_of(conn_id_);

  // The first tick has the server's identity but nothing to compare with.
  EXPECT_EQ(ticks[0]["header"]["host"], "standin:" + std::to_string(standin_->port()));
  EXPECT_EQ(ticks[0]["sample"], nullptr);
  EXPECT_EQ(ticks[0]["hot"], nullptr);
  EXPECT_EQ(ticks[0]["error"], nullptr);
  // Killable client operations only, longest first.
  EXPECT_EQ(opids(ticks[0]), (std::vector<Json>{98300, 98211, "shard01:7741"}));
  // The log is read in the first cycle: its slow operations, once. The
  // 80 ms insert is under the server's slowms of 100: it is only captured.
  ASSERT_EQ(ticks[0]["slow"].size(), 2u);
  EXPECT_EQ(ticks[0]["slow"][0]["op"], "find");
  EXPECT_EQ(ticks[0]["slow"][1]["op"], "getMore");
  EXPECT_FALSE(ticks[0]["slow"][0]["sampled"].get<bool>());
  auto monitor = harness_.state->monitors.with([&](auto& m) { return m.at(conn_id_); });
  auto captured = monitor->copy_captured_ops();
  ASSERT_EQ(captured.size(), 3u);
  EXPECT_EQ(captured[2].op, "insert");
  EXPECT_TRUE(captured[2].sampled);

  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const Json& sample = ticks[i]["sample"];
    ASSERT_TRUE(sample.is_object()) << i;
    EXPECT_GT(sample["insert"].get<double>(), 0) << i;  // the counters move
    EXPECT_GE(sample["readLatency"].get<double>(), 0) << i;
    ASSERT_TRUE(ticks[i]["hot"].is_array()) << i;
    ASSERT_FALSE(ticks[i]["hot"].empty()) << i;
    EXPECT_EQ(ticks[i]["hot"][0]["ns"], "shop.orders") << i;
    EXPECT_TRUE(ticks[i]["slow"].empty()) << i << ": a log line is reported once";
  }
  // Ticks come one interval apart: between two cycles the sampler waits
  // 250 ms, and a wait not yet over brings no tick.
  EXPECT_EQ(pending_wait(), 250ms);
  clock_->advance(249ms);
  EXPECT_EQ(clock_->sleepers(), 1u);
  EXPECT_EQ(this->ticks(), ticks.size());
  clock_->advance(1ms);
  ASSERT_TRUE(harness_.page->wait_for(conn_id_, ticks.size() + 1, 10s));
  // One sampler, one serverStatus per cycle.
  EXPECT_EQ(pending_wait(), 250ms);
  EXPECT_EQ(standin_->answered("serverStatus"), ticks.size() + 1);
}

TEST_F(StandInMonitorTest, StartTwiceRetunesTheOneSamplerAndStopEndsIt) {
  start();
  ASSERT_TRUE(harness_.page->wait_for(conn_id_, 1, 10s));
  for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(step());
  // Retuned while it waits.
  ASSERT_EQ(pending_wait(), 250ms);
  Json again = harness_.ok("perf_start", {{"connId", conn_id_}, {"intervalMs", 100000}, {"includeIdle", true}});
  EXPECT_GE(again["history"].size(), 2u);
  EXPECT_EQ(again["header"]["process"], "mongod");
  EXPECT_EQ(again["slow"].size(), 2u);
  EXPECT_EQ(again["slowMs"], 100.0);
  ASSERT_EQ(harness_.state->monitors.with([](auto& m) { return m.size(); }), 1u);
  auto monitor = harness_.state->monitors.with([&](auto& m) { return m.at(conn_id_); });
  EXPECT_EQ(monitor->settings().interval, 60000ms);
  EXPECT_TRUE(monitor->settings().include_idle);

  // The wait already running keeps the old interval: one more tick, then
  // the minute-long wait.
  EXPECT_EQ(pending_wait(), 250ms);
  ASSERT_NO_FATAL_FAILURE(step());
  EXPECT_EQ(pending_wait(), 60000ms);
  const std::size_t settled = ticks();
  clock_->advance(59999ms);
  EXPECT_EQ(clock_->sleepers(), 1u);
  EXPECT_EQ(ticks(), settled);

  EXPECT_EQ(harness_.ok("perf_stop", {{"connId", conn_id_}}), nullptr);
  EXPECT_FALSE(monitor->live());
  EXPECT_EQ(harness_.ok("perf_stop", {{"connId", conn_id_}}), nullptr);
  EXPECT_EQ(harness_.ok("perf_stop", {{"connId", "not-monitored"}}), nullptr);

  // A start after a stop makes a fresh monitor.
  Json fresh = start();
  EXPECT_TRUE(fresh["history"].empty());
  EXPECT_EQ(fresh["header"], nullptr);
}

TEST_F(StandInMonitorTest, KillsARunningOperation) {
  start();
  ASSERT_TRUE(harness_.page->wait_for(conn_id_, 1, 10s));
  EXPECT_EQ(harness_.ok("kill_op", {{"connId", conn_id_}, {"opid", 98211}}), nullptr);
  EXPECT_EQ(harness_.ok("kill_op", {{"connId", conn_id_}, {"opid", "shard01:7741"}}), nullptr);
  ASSERT_NO_FATAL_FAILURE(step());
  EXPECT_EQ(opids(harness_.page->ticks_of(conn_id_).back()), (std::vector<Json>{98300}));

  // A number that cannot be an operation id is refused, never sent as 0.
  const std::size_t kills = standin_->answered("killOp");
  EXPECT_EQ(harness_.error("kill_op", {{"connId", conn_id_}, {"opid", 1.5}})["code"], "other");
  EXPECT_EQ(harness_.error("kill_op", {{"connId", conn_id_}, {"opid", Json::parse("1e3")}})["code"], "other");
  EXPECT_EQ(standin_->answered("killOp"), kills);
  EXPECT_EQ(harness_.error("kill_op", {{"connId", "nope"}, {"opid", 5}})["code"], "conn.notConnected");
  EXPECT_EQ(standin_->answered("killOp"), kills);
}

TEST_F(StandInMonitorTest, SlowMsIsReadAndSetAndTheMonitorFollows) {
  start();
  Json previous = harness_.ok("set_slow_ms", {{"connId", conn_id_}, {"slowMs", 250}});
  EXPECT_EQ(previous, 100.0);
  EXPECT_EQ(standin_->profiler_slowms(), 250);
  auto monitor = harness_.state->monitors.with([&](auto& m) { return m.at(conn_id_); });
  EXPECT_EQ(monitor->slow_threshold(), 250.0);
  EXPECT_EQ(harness_.ok("perf_start", {{"connId", conn_id_}})["slowMs"], 250.0);

  // Refused before the command runs: not a whole number.
  auto fraction = harness_.call("set_slow_ms", {{"connId", conn_id_}, {"slowMs", 12.5}});
  ASSERT_FALSE(fraction.has_value());
  EXPECT_TRUE(fraction.error().is_text());

  // While a capture runs, the capture owns the threshold.
  CaptureState capture;
  capture.until_ms = 4102444800000;
  capture.previous = {100, 1.0};
  monitor->set_capture(capture);
  EXPECT_EQ(harness_.error("set_slow_ms", {{"connId", conn_id_}, {"slowMs", 5}})["code"], "patterns.captureActive");
  EXPECT_EQ(standin_->profiler_slowms(), 250);
  EXPECT_EQ(harness_.ok("perf_start", {{"connId", conn_id_}})["slowMs"], 250.0);  // the monitor's own
  monitor->set_capture(std::nullopt);

  // Without a monitor the server still changes.
  harness_.ok("perf_stop", {{"connId", conn_id_}});
  EXPECT_EQ(harness_.ok("set_slow_ms", {{"connId", conn_id_}, {"slowMs", 0}}), 250.0);
  EXPECT_EQ(standin_->profiler_slowms(), 0);
}

TEST_F(StandInMonitorTest, DisconnectWhileSamplingEndsTheSamplerAndRestoresTheProfiler) {
  start();
  ASSERT_TRUE(harness_.page->wait_for(conn_id_, 1, 10s));
  ASSERT_NO_FATAL_FAILURE(step());
  // A capture lowered the threshold to 0 and recorded the settings before.
  harness_.ok("set_slow_ms", {{"connId", conn_id_}, {"slowMs", 0}});
  auto monitor = harness_.state->monitors.with([&](auto& m) { return m.at(conn_id_); });
  CaptureState capture;
  capture.until_ms = 4102444800000;
  capture.previous = {100, 1.0};
  monitor->set_capture(capture);

  harness_.ok("disconnect", {{"connId", conn_id_}});
  const std::string closed = conn_id_;
  conn_id_.clear();
  EXPECT_EQ(standin_->profiler_slowms(), 100);
  EXPECT_FALSE(monitor->live());
  // The sampler ends, letting go of the monitor (a cycle that was running
  // may still finish); after that, nothing, however long the wait.
  EXPECT_TRUE(mg::testing::wait_until([&] { return monitor.use_count() == 1; })) << "the sampler never ended";
  const std::size_t after = harness_.page->ticks_of(closed).size();
  clock_->advance(1h);
  EXPECT_EQ(clock_->sleepers(), 0u);
  EXPECT_EQ(harness_.page->ticks_of(closed).size(), after);
}

// A disconnect while perf_start waits for the server leaves no monitor behind
// on the closed connection: the start fails as on a closed connection.
TEST(StandInRaceTest, DisconnectDuringStartLeavesNoMonitor) {
  auto options =
      standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::replica);
  ASSERT_OK(options);
  auto clock = std::make_shared<ManualClock>();
  MonitorHarness harness(clock);
  std::string conn_id;
  std::atomic<bool> armed = false;
  options->on_command = [&](const std::string& command) {
    if (command == "profile" && armed.exchange(false)) (void)harness.call("disconnect", {{"connId", conn_id}});
  };
  auto standin = standin::StandIn::start(std::move(*options));
  ASSERT_OK(standin);
  conn_id = harness.connect((*standin)->uri());
  ASSERT_FALSE(conn_id.empty());

  armed = true;
  Json refused = harness.error("perf_start", {{"connId", conn_id}, {"intervalMs", 250}});
  EXPECT_EQ(refused.value("code", ""), "conn.notConnected");
  EXPECT_FALSE(armed);
  auto state = harness.app().state<state::AppState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->monitors.with([](auto& monitors) { return monitors.size(); }), 0u);
  // No tick follows: once no task of the pool runs, none can come (a
  // sampler would run until stopped, waiting on the clock between cycles).
  ASSERT_TRUE(harness.runtime());
  const Executor& pool = harness.runtime()->work()->pool();
  EXPECT_TRUE(mg::testing::wait_until(
      [&] { return pool.queued_count() == 0 && pool.idle_count() == pool.thread_count(); }, 30s))
      << pool.thread_count() - pool.idle_count() << " tasks still run";
  EXPECT_EQ(clock->sleepers(), 0u);
  EXPECT_TRUE(harness.page->ticks().empty());
}

// Any number of monitors keep their pace: between two cycles a monitor
// waits on the program's timer queue, holding no thread, and a cycle holds
// one only while it runs. 64 monitors, twice as many as the samplers' share
// has threads, all tick at once and again at every interval, and a stop
// ends each one's wait at once.
TEST(ManyMonitorsTest, SixtyFourMonitorsAllTickAtTheirInterval) {
  auto standin = start_standin(standin::Kind::standalone);
  ASSERT_TRUE(standin);
  auto clock = std::make_shared<ManualClock>();
  MonitorHarness harness(clock);
  constexpr std::size_t kMonitors = 64;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kMonitors; ++i) {
    ids.push_back(harness.connect(standin->uri()));
    ASSERT_FALSE(ids.back().empty());
  }
  for (const std::string& id : ids) harness.ok("perf_start", {{"connId", id}, {"intervalMs", 250}});
  // The fewest ticks any monitor has had.
  auto fewest = [&] {
    std::map<std::string, std::size_t> counts;
    for (const Json& tick : harness.page->ticks()) ++counts[tick["connId"].get<std::string>()];
    std::size_t least = std::numeric_limits<std::size_t>::max();
    for (const std::string& id : ids) least = std::min(least, counts[id]);
    return least;
  };
  // The first cycles run at once; each further one after 250 ms of the
  // clock (a cycle that ends after a step waits from then).
  ASSERT_TRUE(mg::testing::wait_until([&] { return fewest() >= 1; }, 30s)) << "a monitor never ticked";
  for (std::size_t round = 2; round <= 3; ++round) {
    ASSERT_TRUE(mg::testing::wait_until(
        [&] {
          if (fewest() >= round) return true;
          if (clock->sleepers() == 1) clock->advance(250ms);
          return false;
        },
        30s))
        << "a monitor stopped ticking before round " << round;
  }
  // One thread sleeps for all of them: the timer queue's.
  EXPECT_LE(clock->sleepers(), 1u);
  auto timers = harness.app().state<TimerQueue>();
  ASSERT_TRUE(timers);
  for (const std::string& id : ids) EXPECT_EQ(harness.ok("perf_stop", {{"connId", id}}), nullptr);
  EXPECT_TRUE(mg::testing::wait_until([&] { return timers->pending() == 0; }, 30s))
      << timers->pending() << " waits outlived their monitors";
  for (const std::string& id : ids) (void)harness.call("disconnect", {{"connId", id}});
}

TEST_F(StandInMonitorTest, ReplicaSetStatusAndClusterOverview) {
  Json status = harness_.ok("cluster_repl_status", {{"connId", conn_id_}});
  EXPECT_EQ(status["kind"], "replicaSet");
  EXPECT_EQ(status["primary"], "rs0-a:27017");
  EXPECT_EQ(status["maxLagSecs"], 2.5);
  ASSERT_EQ(status["members"].size(), 3u);
  EXPECT_EQ(status["members"][2]["hidden"], true);  // from the configuration
  EXPECT_GT(status["fetchedAtMs"].get<std::int64_t>(), 0);
  EXPECT_GE(status["elapsedMs"].get<double>(), 0);

  Json overview = harness_.ok("cluster_overview", {{"connId", conn_id_}});
  EXPECT_EQ(overview["server"]["host"], "standin:" + std::to_string(standin_->port()));
  EXPECT_FALSE(overview["server"]["topology"].get<std::string>().empty());
  EXPECT_TRUE(overview["databases"].is_array());
  EXPECT_EQ(overview["server"]["serverStatusError"], nullptr);
  Json light = harness_.ok("cluster_overview", {{"connId", conn_id_}, {"includeDatabases", false}});
  EXPECT_TRUE(light["databases"].empty());
  EXPECT_EQ(light["fsTotalSize"], nullptr);
  EXPECT_EQ(light["totals"]["sizeOnDisk"], 0.0);
}

// The members of a journal entry's evidence that name the server behind
// `standin`, as a capture records them.
std::string fingerprint_members(standin::StandIn& standin) {
  auto client = mongo::Client::create(standin.uri());
  EXPECT_TRUE(client.has_value());
  if (!client) return {};
  auto name = server_identity(**client);
  EXPECT_TRUE(name.has_value());
  if (!name) return {};
  const ServerFingerprint& print = name->fingerprint;
  Json members = Json::object();
  if (!print.host.empty()) members["host"] = print.host;
  if (print.pid) members["pid"] = *print.pid;
  if (print.start_ms) members["startMs"] = *print.start_ms;
  if (!print.process_id.empty()) members["processId"] = print.process_id;
  const std::string text = members.dump();
  return text.substr(1, text.size() - 2);
}

// A connect puts back what a capture of an earlier run left on the server,
// when the server still holds that capture's mark, and the page is told:
// the user did not start that restore. An entry that does not say how to
// know its server (an older run's) is never applied, and a journal whose
// values no capture could have written (planted or edited by hand) sends
// nothing.
TEST(LeftCaptureTest, AConnectRestoresOnlyWhatACaptureLeftAndSaysSo) {
  struct Case {
    const char* name;
    const char* entry;  // the members after "server"
    bool restored;
  };
  // The capture's mark: the sample rate it set, its own.
  constexpr double kMark = 0.5000123456789;
  const Case cases[] = {
      {"left by a capture",
       R"("previousSlowMs":250,"previousSampleRate":0.8,"setSlowMs":0,"setSampleRate":0.5000123456789,)"
       R"("evidence":{"marks":[0.5000123456789],FINGERPRINT})",
       true},
      {"a mark without its server's fingerprint",
       R"("previousSlowMs":250,"previousSampleRate":0.8,"setSlowMs":0,"setSampleRate":0.5000123456789,)"
       R"("evidence":{"marks":[0.5000123456789]})",
       false},
      {"an older run's entry, without its evidence",
       R"("previousSlowMs":250,"previousSampleRate":0.8,"setSlowMs":0,"setSampleRate":0.5000000001)", false},
      {"slowms beyond any server",
       R"("previousSlowMs":9.9e18,"previousSampleRate":1,"evidence":{"marks":[0.5000000001]})", false},
      {"negative slowms", R"("previousSlowMs":-5,"previousSampleRate":1,"evidence":{"marks":[0.5000000001]})", false},
      {"sample rate beyond 1", R"("previousSlowMs":100,"previousSampleRate":1e308,"evidence":{"marks":[0.5000000001]})",
       false},
      {"mark 7", R"("previousSlowMs":100,"previousSampleRate":1,"evidence":{"marks":[7]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto standin = start_standin(standin::Kind::standalone);
    ASSERT_TRUE(standin);
    standin->set_profiler(0, kMark);
    mg::testing::TempDir data;
    const auto path = data.path() / "pattern-captures.json";
    std::string entry = c.entry;
    if (auto at = entry.find("FINGERPRINT"); at != std::string::npos) {
      entry.replace(at, 11, fingerprint_members(*standin));
    }
    std::ofstream(path) << R"({"captures":[{"server":"db1:27017",)" << entry << "}]}";
    auto capture_journal = std::make_shared<CaptureJournal>(path, system_file_ops(), *real_clock());
    std::shared_ptr<mongo::ProfilerJournal> journal = capture_journal;
    mg::testing::AppHarness harness([&](ipc::StateRegistry& states) { states.manage(journal); });
    auto page = std::make_shared<testing::TickPage>();
    harness.app().events().listen("capture-restored", page, 1);
    Json connected = harness.ok("connect", {{"uri", standin->uri()}, {"name", "left"}});
    const std::string conn_id = connected.value("connId", "");
    if (c.restored) {
      ASSERT_TRUE(page->wait_for(conn_id, 1, 10s));
      EXPECT_EQ(page->ticks()[0],
                (Json{{"connId", conn_id}, {"server", "db1:27017"}, {"slowMs", 250.0}, {"sampleRate", 0.8}}));
      EXPECT_EQ(standin->profiler_slowms(), 250);
      EXPECT_EQ(standin->profiler_sample_rate(), 0.8);
    } else {
      // The connect starts its try before it answers. Its tries are over
      // once the journal runs none, or, while it keeps trying, once it read
      // the settings three times: a try that wrote would write right after
      // its read, before the next try of the connection reads.
      EXPECT_TRUE(mg::testing::wait_until(
          [&] { return capture_journal->threads_running() == 0 || standin->answered("profile") >= 3; }, 30s));
      EXPECT_TRUE(page->ticks().empty());
      EXPECT_EQ(standin->profiler_slowms(), 0);
      EXPECT_EQ(standin->profiler_sample_rate(), kMark);
    }
    harness.ok("disconnect", {{"connId", conn_id}});
  }
}

// The program's stop ends the sweep of open connections while one of its
// tries waits for a server that holds its reply, and waits for it: nothing
// of the sweep runs after, nothing is put back behind the user's back, the
// entry stays for the next run, and no try starts once stopped.
TEST(LeftCaptureTest, StopEndsATryWaitingForItsServerAndWaitsForIt) {
  constexpr double kMark = 0.5000123456789;
  std::mutex mutex;
  std::condition_variable wake;
  bool holding = false;
  int held = 0;
  auto options =
      standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone);
  ASSERT_TRUE(options.has_value());
  options->on_command = [&](const std::string& command) {
    if (command != "serverStatus") return;
    std::unique_lock lock(mutex);
    if (!holding) return;
    ++held;
    wake.notify_all();
    wake.wait_for(lock, 60s, [&] { return !holding; });
  };
  auto started = standin::StandIn::start(std::move(*options));
  ASSERT_TRUE(started.has_value()) << started.error().to_text();
  auto standin = std::move(*started);
  // Let go before the stand-in goes, whatever the test's outcome.
  struct Release {
    std::mutex& mutex;
    std::condition_variable& wake;
    bool& holding;
    ~Release() {
      std::lock_guard lock(mutex);
      holding = false;
      wake.notify_all();
    }
  } release{mutex, wake, holding};
  standin->set_profiler(0, kMark);

  mg::testing::TempDir data;
  const auto path = data.path() / "pattern-captures.json";
  std::ofstream(path) << R"({"captures":[{"server":"db1:27017","previousSlowMs":250,"previousSampleRate":0.8,)"
                      << R"("evidence":{"marks":[0.5000123456789],)" << fingerprint_members(*standin) << "}}]}";
  {
    std::lock_guard lock(mutex);
    holding = true;
  }
  auto journal = std::make_shared<CaptureJournal>(path, system_file_ops(), *real_clock());
  ASSERT_TRUE(journal->any_left_behind());
  auto client = mongo::Client::create(standin->uri());
  ASSERT_TRUE(client.has_value()) << client.error().to_text();
  const std::shared_ptr<mongo::Client>& shared = *client;
  std::atomic<int> restored{0};
  journal->watch(
      [shared] {
        return std::vector<std::pair<std::string, std::shared_ptr<mongo::Client>>>{{"c", shared}};
      },
      [&](const std::string&, const mongo::ProfilerRestore&) { ++restored; }, {}, real_clock(), 20ms);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(wake.wait_for(lock, 30s, [&] { return held > 0; })) << "no try reached the server";
  }

  // The server still holds its reply: only the stop can end the try.
  EXPECT_TRUE(journal->stop(10s));
  EXPECT_EQ(journal->threads_running(), 0u);
  journal->connected(**client, [&](const mongo::ProfilerRestore&) { ++restored; });
  EXPECT_EQ(journal->threads_running(), 0u) << "a try started after the stop";
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(held, 1);
  }
  EXPECT_EQ(restored, 0);
  EXPECT_EQ(standin->profiler_slowms(), 0);
  EXPECT_EQ(standin->profiler_sample_rate(), kMark);
  EXPECT_EQ(journal->left_behind().size(), 1u);
}

TEST(ServerGoneTest, MonitoringReadsFailAtOnceOnceTheServerIsDown) {
  auto standin = start_standin(standin::Kind::standalone);
  ASSERT_TRUE(standin);
  // A long selection timeout: a read that waited for server selection would
  // only fail after it, with the driver's own selection error. (It bounds
  // the driver's looks at the lost server too, which later tests wait for.)
  auto client = mongo::Client::create(standin->uri() + "&serverSelectionTimeoutMS=15000");
  ASSERT_OK(client);
  ASSERT_OK(metrics_server_status(**client, *real_clock()));
  standin.reset();  // the server goes away
  // The first read may still meet the closed socket; once the driver knows
  // the server is down, every read says so at once.
  std::vector<AppError> errors;
  for (int i = 0; i < 3; ++i) {
    auto status = metrics_server_status(**client, *real_clock());
    ASSERT_FALSE(status.has_value());
    errors.push_back(status.error());
  }
  auto top = metrics_top(**client);
  ASSERT_FALSE(top.has_value());
  errors.push_back(top.error());
  for (std::size_t i = 1; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i].code(), "mongo.unreachable") << i;
    EXPECT_EQ(errors[i].detail(), std::string(kNoServerUp)) << i;
  }
}

TEST(ServerGoneTest, ClusterViewReadsAndThresholdChangesFailAtOnceOnceTheServerIsDown) {
  MonitorHarness harness;
  auto standin = start_standin(standin::Kind::standalone);
  ASSERT_TRUE(standin);
  // A selection timeout well above the waits below: a call that waited for
  // server selection would fail only after it, with the driver's selection
  // error, not with ours. (Closing the connection at the end waits it out
  // once: the driver ends its server sessions first.)
  std::string conn = harness.connect(standin->uri() + "&serverSelectionTimeoutMS=15000");
  ASSERT_FALSE(conn.empty());
  harness.ok("cluster_overview", {{"connId", conn}});
  EXPECT_EQ(harness.ok("cluster_repl_status", {{"connId", conn}})["kind"], "standalone");
  standin.reset();  // the server goes away
  // The overview's reads run side by side: one that starts while the driver
  // is still learning that the server is gone may wait out the selection
  // timeout (the driver selects a server to start its implicit session), as
  // any read did before. Once the driver knows, every read fails at once.
  auto client = state::client_by_conn_id(*harness.state, conn);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(mg::testing::wait_until([&] { return !driver_lists_a_server(**client); }, 30s));
  for (int i = 0; i < 2; ++i) {
    Json overview = harness.error("cluster_overview", {{"connId", conn}});
    EXPECT_EQ(overview["code"], "mongo.unreachable") << overview;
    EXPECT_EQ(overview["detail"], std::string(kNoServerUp));
    Json light = harness.ok("cluster_overview", {{"connId", conn}, {"includeDatabases", false}});
    EXPECT_EQ(light["server"]["serverStatusError"]["code"], "mongo.unreachable") << light;
    Json status = harness.error("cluster_repl_status", {{"connId", conn}});
    EXPECT_EQ(status["code"], "mongo.unreachable") << status;
    // A change of the threshold fails as the readings do.
    Json slow = harness.error("set_slow_ms", {{"connId", conn}, {"slowMs", 50}});
    EXPECT_EQ(slow["code"], "mongo.unreachable") << slow;
    EXPECT_EQ(slow["detail"], std::string(kNoServerUp)) << slow;
  }
  harness.ok("disconnect", {{"connId", conn}});
  // The driver's looks at the lost server, one at a time while readings
  // fail, end with their selection timeout once the readings stop: their
  // owner sees them end, and none is left.
  EXPECT_TRUE(harness.runtime()->looks()->wait(60s));
  EXPECT_TRUE(mg::testing::wait_until([] { return mg::testing::threads_named("mg-look-again") == 0; }));
}

// The driver's own check of a server it marked down comes a minute apart
// here, well past the waits below: a server found again within them was
// found by the look that a failed reading asks for.
constexpr const char* kSlowHeartbeat = "&heartbeatFrequencyMS=60000";

// `count` readings, each "ok" or the error's code. A reading after a failed
// one waits, as a sampler's interval does, for the driver to list the server
// again.
std::vector<std::string> readings_after_looks(mongo::Client& client, int count,
                                              const std::function<std::string()>& read) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && out.back() != "ok") {
      EXPECT_TRUE(mg::testing::wait_until([&] { return driver_lists_a_server(client); }, 30s))
          << "the driver did not look again after a failed reading";
    }
    out.push_back(read());
  }
  return out;
}

std::string server_status_reading(mongo::Client& client) {
  auto status = metrics_server_status(client, *real_clock());
  return status ? "ok" : status.error().code();
}

// A dropped connection costs the reading that meets it and no more: the
// next reading finds the server up (left to itself the driver would take it
// for down until its next check, a minute away).
TEST(DroppedConnectionTest, OneDroppedConnectionCostsOneReading) {
  auto standin = start_standin(standin::Kind::standalone);
  ASSERT_TRUE(standin);
  auto looks = std::make_shared<ThreadSet>();
  auto client = mongo::Client::create(standin->uri() + kSlowHeartbeat, {.looks = looks});
  ASSERT_OK(client);
  ASSERT_OK(metrics_server_status(**client, *real_clock()));
  for (int round = 0; round < 2; ++round) {
    standin->drop_connections();
    auto readings = readings_after_looks(**client, 4, [&] { return server_status_reading(**client); });
    const auto failed = std::ranges::count_if(readings, [](const std::string& r) { return r != "ok"; });
    EXPECT_LE(failed, 1) << Json(readings).dump();
    EXPECT_EQ(readings.back(), "ok") << Json(readings).dump();
  }
}

// The replica view reads through the same path: after a dropped connection
// it fails once at most.
TEST(DroppedConnectionTest, TheReplicaViewRecoversAtTheNextReading) {
  MonitorHarness harness;
  auto standin = start_standin(standin::Kind::replica);
  ASSERT_TRUE(standin);
  std::string conn = harness.connect(standin->uri() + kSlowHeartbeat);
  ASSERT_FALSE(conn.empty());
  auto client = state::client_by_conn_id(*harness.state, conn);
  ASSERT_TRUE(client.has_value());
  harness.ok("cluster_repl_status", {{"connId", conn}});
  standin->drop_connections();
  auto readings = readings_after_looks(**client, 3, [&]() -> std::string {
    auto reply = harness.call("cluster_repl_status", {{"connId", conn}});
    return reply ? "ok" : reply.error().value().value("code", "?");
  });
  EXPECT_LE(std::ranges::count_if(readings, [](const std::string& r) { return r != "ok"; }), 1)
      << Json(readings).dump();
  EXPECT_EQ(readings.back(), "ok") << Json(readings).dump();
  harness.ok("disconnect", {{"connId", conn}});
}

// After a real outage the server is read again once the driver has looked
// again, which a failed reading asks for, and no false outage follows.
TEST(DroppedConnectionTest, AServerThatIsBackIsReadAgainWithinAnInterval) {
  auto standin = start_standin(standin::Kind::standalone);
  ASSERT_TRUE(standin);
  auto looks = std::make_shared<ThreadSet>();
  auto client = mongo::Client::create(standin->uri() + kSlowHeartbeat, {.looks = looks});
  ASSERT_OK(client);
  ASSERT_OK(metrics_server_status(**client, *real_clock()));
  standin->set_down(true);
  for (int i = 0; i < 3; ++i) EXPECT_NE(server_status_reading(**client), "ok");
  standin->set_down(false);
  EXPECT_TRUE(mg::testing::wait_until([&] { return driver_lists_a_server(**client); }, 30s))
      << "the driver did not look again after the failed readings";
  auto readings = readings_after_looks(**client, 5, [&] { return server_status_reading(**client); });
  EXPECT_EQ(readings, std::vector<std::string>(5, "ok")) << Json(readings).dump();
}

TEST(StandInClusterTest, StandaloneMongosAndRefusedCommands) {
  MonitorHarness harness;
  {
    auto standin = start_standin(standin::Kind::standalone);
    ASSERT_TRUE(standin);
    std::string conn = harness.connect(standin->uri());
    Json status = harness.ok("cluster_repl_status", {{"connId", conn}});
    EXPECT_EQ(status["kind"], "standalone");
    EXPECT_EQ(status["message"], "not running with --replSet");
    EXPECT_TRUE(status["members"].empty());
    EXPECT_EQ(status["raw"], nullptr);
    harness.ok("disconnect", {{"connId", conn}});
  }
  {
    auto standin = start_standin(standin::Kind::mongos, {"listShards"});
    ASSERT_TRUE(standin);
    std::string conn = harness.connect(standin->uri());
    Json status = harness.ok("cluster_repl_status", {{"connId", conn}});
    EXPECT_EQ(status["kind"], "mongos");
    EXPECT_EQ(status["shards"], nullptr);
    EXPECT_EQ(status["partialError"]["code"], "cluster.unauthorized");
    EXPECT_EQ(status["partialError"]["params"]["command"], "listShards");
    EXPECT_EQ(status["balancerMode"], "full");
    harness.ok("disconnect", {{"connId", conn}});
  }
  {
    auto standin = start_standin(standin::Kind::mongos);
    ASSERT_TRUE(standin);
    std::string conn = harness.connect(standin->uri());
    Json status = harness.ok("cluster_repl_status", {{"connId", conn}});
    EXPECT_EQ(status["kind"], "mongos");
    ASSERT_EQ(status["shards"].size(), 2u);
    EXPECT_EQ(status["shards"][1]["draining"], true);
    harness.ok("disconnect", {{"connId", conn}});
  }
  {
    auto standin = start_standin(standin::Kind::replica, {"replSetGetStatus", "serverStatus"});
    ASSERT_TRUE(standin);
    std::string conn = harness.connect(standin->uri());
    Json refused = harness.error("cluster_repl_status", {{"connId", conn}});
    EXPECT_EQ(refused["code"], "cluster.unauthorized");
    EXPECT_EQ(refused["params"]["command"], "replSetGetStatus");
    Json overview = harness.ok("cluster_overview", {{"connId", conn}, {"includeDatabases", false}});
    EXPECT_EQ(overview["server"]["serverStatusError"]["code"], "cluster.unauthorized");
    // A sampler whose serverStatus is refused keeps ticking with the error.
    harness.ok("perf_start", {{"connId", conn}, {"intervalMs", 250}});
    ASSERT_TRUE(harness.page->wait_for(conn, 2, 10s));
    Json tick = harness.page->ticks_of(conn).back();
    EXPECT_EQ(tick["error"]["code"], "mongo.unauthorized");
    EXPECT_EQ(tick["header"], nullptr);
    EXPECT_EQ(tick["sample"], nullptr);
    harness.ok("disconnect", {{"connId", conn}});
  }
}

TEST(PlainServerMonitorTest, WhatTheServerLacksIsACleanErrorOrAnEmptyList) {
  MonitorHarness harness;
  std::string conn = harness.connect(mg::testing::test_server_uri());
  ASSERT_FALSE(conn.empty());
  Json snapshot = harness.ok("perf_start", {{"connId", conn}, {"intervalMs", 250}});
  EXPECT_EQ(snapshot["slowMs"], nullptr);  // no profiler: no value, no error
  ASSERT_TRUE(harness.page->wait_for(conn, 3, 10s));
  for (const Json& tick : harness.page->ticks_of(conn)) {
    EXPECT_TRUE(tick["error"].is_null() || tick["error"]["code"].get<std::string>().starts_with("mongo"));
    EXPECT_EQ(tick["hot"], nullptr);  // no top command
    EXPECT_TRUE(tick["ops"].is_array());
    EXPECT_TRUE(tick["slow"].empty());
  }
  EXPECT_EQ(harness.error("kill_op", {{"connId", conn}, {"opid", 1}})["code"].get<std::string>().substr(0, 5), "mongo");
  EXPECT_EQ(harness.error("set_slow_ms", {{"connId", conn}, {"slowMs", 50}})["code"].get<std::string>().substr(0, 5),
            "mongo");
  EXPECT_EQ(harness.error("cluster_repl_status", {{"connId", conn}})["code"], "mongo.command");
  Json overview = harness.ok("cluster_overview", {{"connId", conn}});
  EXPECT_TRUE(overview["databases"].is_array());
  harness.ok("disconnect", {{"connId", conn}});

  for (const char* command : {"perf_start", "set_slow_ms", "cluster_overview", "cluster_repl_status"}) {
    Json args = {{"connId", "not-open"}};
    if (std::string_view(command) == "set_slow_ms") args["slowMs"] = 5;
    EXPECT_EQ(harness.error(command, args)["code"], "conn.notConnected") << command;
  }
  EXPECT_EQ(harness.state->monitors.with([](auto& m) { return m.size(); }), 0u);
}

}  // namespace
}  // namespace mg::monitor

namespace mg::monitor {
namespace {

// Monitors on a server that froze (a stopped process: connections are
// taken, nothing is answered) hold only that server's places: a monitor
// of another server keeps ticking at its interval beside more frozen
// monitors than the samplers' share has places, and the frozen ones'
// cycles end after their bound.
TEST(FrozenServers, AHealthyMonitorTicksBesideThirtyThreeFrozenOnes) {
  using namespace std::chrono_literals;
  auto frozen = start_standin(standin::Kind::standalone);
  auto healthy = start_standin(standin::Kind::standalone);
  ASSERT_TRUE(frozen && healthy);
  auto work = std::make_shared<WorkShares>();
  auto timers = std::make_shared<TimerQueue>(real_clock(), "mg-test-timers");
  auto events = std::make_shared<ipc::EventSink>();
  std::mutex mutex;
  std::map<std::string, int> ticks;
  std::map<std::string, int> errors;
  events->watch([&](std::string_view event, const Json& payload) {
    if (event != "perf-tick") return;
    std::lock_guard lock(mutex);
    ++ticks[payload["connId"].get<std::string>()];
    if (!payload["error"].is_null()) ++errors[payload["connId"].get<std::string>()];
  });
  const auto count = [&](const std::string& id) {
    std::lock_guard lock(mutex);
    return ticks[id];
  };
  std::vector<std::shared_ptr<PerfMonitor>> monitors;
  const auto add = [&](const std::string& id, const std::string& uri) {
    auto client = mongo::Client::create(uri, {.work = work});
    ASSERT_TRUE(client.has_value());
    auto monitor = std::make_shared<PerfMonitor>(MonitorSettings{250ms, false});
    start_perf_sampler(events, timers, id, server_group(uri), *client, monitor);
    monitors.push_back(monitor);
  };
  constexpr int kFrozen = 33;
  for (int i = 0; i < kFrozen; ++i) ASSERT_NO_FATAL_FAILURE(add("frozen " + std::to_string(i), frozen->uri()));
  ASSERT_NO_FATAL_FAILURE(add("healthy", healthy->uri()));
  ASSERT_TRUE(mg::testing::wait_until([&] {
    for (int i = 0; i < kFrozen; ++i) {
      if (count("frozen " + std::to_string(i)) == 0) return false;
    }
    return count("healthy") > 0;
  }));

  frozen->set_frozen(true);
  const int before = count("healthy");
  std::this_thread::sleep_for(3s);
  const int during = count("healthy") - before;
  // 250 ms apart plus the cycle's own time: about ten in three seconds.
  EXPECT_GE(during, 6) << "the healthy monitor waited for the frozen server";
  // The frozen ones' cycles ended at their bound, with an error each.
  EXPECT_TRUE(mg::testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return errors["frozen 0"] > 0;
  }));
  EXPECT_EQ(errors["healthy"], 0);
  frozen->set_frozen(false);
  for (const auto& monitor : monitors) monitor->cancel();
  work->shutdown();
}

}  // namespace
}  // namespace mg::monitor
