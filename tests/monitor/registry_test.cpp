// The monitoring commands' dealings with the registry, where no server is
// reached: connection ids that are not open, capture records, intervals.
// The commands are called through the application harness, as the
// interface calls them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_harness.hpp"
#include "monitor/perf_commands.hpp"
#include "monitor/slow_threshold.hpp"
#include "state/app_state.hpp"
#include "testing.hpp"

namespace mg::monitor {
namespace {

using namespace std::chrono_literals;
using Json = mg::Json;
using mg::testing::AppHarness;

std::shared_ptr<PerfMonitor> register_monitor(state::AppState& state, const std::string& conn_id) {
  auto monitor = std::make_shared<PerfMonitor>();
  state.monitors.with([&](auto& m) { m[conn_id] = monitor; });
  return monitor;
}

std::size_t monitors(const state::AppState& state) {
  return state.monitors.with([](auto& m) { return m.size(); });
}

TEST(MonitorSettings, IntervalIsClampedAndDefaultsToOneSecond) {
  const std::pair<std::optional<std::uint64_t>, std::chrono::milliseconds> cases[] = {
      {std::nullopt, 1000ms}, {0, 250ms},        {100, 250ms},          {250, 250ms},
      {60000, 60000ms},       {100000, 60000ms}, {UINT64_MAX, 60000ms}, {1234, 1234ms},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(interval_from(given), expected) << (given ? std::to_string(*given) : "none");
  }
}

TEST(SetSlowMs, MonitorOfAClosedConnectionTakesTheThresholdThenTheCallFails) {
  AppHarness harness;
  auto monitor = register_monitor(*harness.state, "ghost");
  EXPECT_EQ(harness.error_code("set_slow_ms", {{"connId", "ghost"}, {"slowMs", 250}}), "conn.notConnected");
  EXPECT_EQ(monitor->slow_threshold(), 250.0);
  // A cancelled monitor that is still registered is used all the same.
  monitor->cancel();
  EXPECT_EQ(harness.error_code("set_slow_ms", {{"connId", "ghost"}, {"slowMs", -1}}), "conn.notConnected");
  EXPECT_EQ(monitor->slow_threshold(), -1.0);
  // Without a monitor nothing is stored and nothing is created.
  EXPECT_EQ(harness.error_code("set_slow_ms", {{"connId", "other"}, {"slowMs", 5}}), "conn.notConnected");
  EXPECT_EQ(monitors(*harness.state), 1u);
}

TEST(SetSlowMs, RefusedWhileACaptureRunsEvenForAClosedConnection) {
  AppHarness harness;
  auto monitor = register_monitor(*harness.state, "ghost");
  monitor->set_slow_threshold(100.0);
  CaptureState capture;
  capture.until_ms = 1;
  monitor->set_capture(capture);
  monitor->cancel_capture();  // still recorded until cleared
  EXPECT_EQ(harness.error_code("set_slow_ms", {{"connId", "ghost"}, {"slowMs", 250}}), "patterns.captureActive");
  EXPECT_EQ(monitor->slow_threshold(), 100.0);
}

TEST(MonitorCommands, ClosedConnectionsAndBadOpids) {
  AppHarness harness;
  state::AppState& state = *harness.state;
  EXPECT_EQ(harness.error_code("perf_start", {{"connId", "nope"}, {"intervalMs", 500}, {"includeIdle", true}}),
            "conn.notConnected");
  EXPECT_EQ(monitors(state), 0u);

  // A live monitor keeps the new settings even when its connection is gone.
  auto monitor = register_monitor(state, "ghost");
  EXPECT_EQ(harness.error_code("perf_start", {{"connId", "ghost"}, {"intervalMs", 500}, {"includeIdle", true}}),
            "conn.notConnected");
  EXPECT_EQ(monitor->settings().interval, 500ms);
  EXPECT_TRUE(monitor->settings().include_idle);
  // While a capture runs no client is needed: the monitor's own threshold.
  monitor->set_slow_threshold(42.0);
  CaptureState capture;
  capture.until_ms = 1;
  monitor->set_capture(capture);
  const Json snapshot =
      harness.ok("perf_start", {{"connId", "ghost"}, {"intervalMs", nullptr}, {"includeIdle", nullptr}});
  EXPECT_EQ(snapshot["slowMs"], 42.0) << snapshot.dump();
  EXPECT_EQ(monitor->settings().interval, 1000ms);

  EXPECT_EQ(harness.reply_text("perf_stop", {{"connId", "ghost"}}), "null");
  EXPECT_FALSE(monitor->live());
  EXPECT_EQ(monitors(state), 0u);
  // Nothing to stop: nothing happens.
  EXPECT_EQ(harness.reply_text("perf_stop", {{"connId", "ghost"}}), "null");
  EXPECT_EQ(monitors(state), 0u);

  // The opid is checked before the connection is looked up.
  EXPECT_EQ(harness.error_code("kill_op", {{"connId", "nope"}, {"opid", 2.5}}), "other");
  EXPECT_EQ(harness.error_code("kill_op", {{"connId", "nope"}, {"opid", 7}}), "conn.notConnected");
}

// The rows read their arguments by their records, with the dispatcher's
// texts: an optional count, an optional flag, any JSON opid, a signed
// threshold.
TEST(MonitorCommands, RefusedArgumentsNameTheirKeyAndWhatWasExpected) {
  AppHarness harness;
  auto call = [&](const std::string& name, const Json& args) {
    auto r = harness.call(name, args);
    return r ? std::string("ok") : r.error().value().dump();
  };
  const std::pair<std::pair<const char*, Json>, std::string> cases[] = {
      {{"perf_start", {{"connId", "c1"}, {"intervalMs", 1.5}}},
       R"("invalid args `intervalMs` for command `perf_start`: invalid type: floating point `1.5`, expected u64")"},
      {{"perf_start", {{"connId", "c1"}, {"intervalMs", nullptr}, {"includeIdle", "yes"}}},
       R"("invalid args `includeIdle` for command `perf_start`: invalid type: string \"yes\", expected a boolean")"},
      {{"perf_stop", Json::object()},
       R"("invalid args `connId` for command `perf_stop`: command perf_stop missing required key connId")"},
      {{"kill_op", {{"connId", "c1"}}},
       R"("invalid args `opid` for command `kill_op`: command kill_op missing required key opid")"},
      {{"set_slow_ms", {{"connId", "c1"}, {"slowMs", "100"}}},
       R"("invalid args `slowMs` for command `set_slow_ms`: invalid type: string \"100\", expected i64")"},
      {{"cluster_overview", {{"connId", 1}}},
       R"("invalid args `connId` for command `cluster_overview`: invalid type: integer `1`, expected a string")"},
      {{"cluster_repl_status", {{"connId", "c1"}}}, R"({"code":"conn.notConnected","params":{},"detail":null})"},
      // A null opid is an opid like any other, refused by the operation.
      {{"kill_op", {{"connId", "c1"}, {"opid", nullptr}}}, ""},
  };
  for (const auto& [request, expected] : cases) {
    const std::string got = call(request.first, request.second);
    if (expected.empty()) {
      EXPECT_TRUE(got.find("invalid args") == std::string::npos) << request.first << ": " << got;
    } else {
      EXPECT_EQ(got, expected) << request.first << " " << request.second.dump();
    }
  }
}

}  // namespace
}  // namespace mg::monitor
