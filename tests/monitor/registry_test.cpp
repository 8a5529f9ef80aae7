// The monitoring operations' dealings with the registry, where no server is
// reached: connection ids that are not open, capture records, intervals.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "core/timer_queue.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/dispatcher.hpp"
#include "monitor/commands.hpp"
#include "monitor/perf_commands.hpp"
#include "monitor/slow_threshold.hpp"
#include "state/app_state.hpp"
#include "testing.hpp"

namespace mg::monitor {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<PerfMonitor> register_monitor(state::AppState& state, const std::string& conn_id) {
  auto monitor = std::make_shared<PerfMonitor>();
  state.monitors.with([&](auto& m) { m[conn_id] = monitor; });
  return monitor;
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
  state::AppState state;
  auto monitor = register_monitor(state, "ghost");
  EXPECT_ERROR(set_slow_ms(state, "ghost", 250, *real_clock()), "conn.notConnected");
  EXPECT_EQ(monitor->slow_threshold(), 250.0);
  // A cancelled monitor that is still registered is used all the same.
  monitor->cancel();
  EXPECT_ERROR(set_slow_ms(state, "ghost", -1, *real_clock()), "conn.notConnected");
  EXPECT_EQ(monitor->slow_threshold(), -1.0);
  // Without a monitor nothing is stored and nothing is created.
  EXPECT_ERROR(set_slow_ms(state, "other", 5, *real_clock()), "conn.notConnected");
  EXPECT_EQ(state.monitors.with([](auto& m) { return m.size(); }), 1u);
}

TEST(SetSlowMs, RefusedWhileACaptureRunsEvenForAClosedConnection) {
  state::AppState state;
  auto monitor = register_monitor(state, "ghost");
  monitor->set_slow_threshold(100.0);
  CaptureState capture;
  capture.until_ms = 1;
  monitor->set_capture(capture);
  monitor->cancel_capture();  // still recorded until cleared
  EXPECT_ERROR(set_slow_ms(state, "ghost", 250, *real_clock()), "patterns.captureActive");
  EXPECT_EQ(monitor->slow_threshold(), 100.0);
}

TEST(MonitorCommands, ClosedConnectionsAndBadOpids) {
  state::AppState state;
  ipc::AppHandle app(std::make_shared<ipc::StateRegistry>(), std::make_shared<ipc::EventSink>());
  auto timers = std::make_shared<TimerQueue>(real_clock(), "mg-test-timers");
  EXPECT_ERROR(perf_start(app, timers, state, "nope", 500, true), "conn.notConnected");
  EXPECT_EQ(state.monitors.with([](auto& m) { return m.size(); }), 0u);

  // A live monitor keeps the new settings even when its connection is gone.
  auto monitor = register_monitor(state, "ghost");
  EXPECT_ERROR(perf_start(app, timers, state, "ghost", 500, true), "conn.notConnected");
  EXPECT_EQ(monitor->settings().interval, 500ms);
  EXPECT_TRUE(monitor->settings().include_idle);
  // While a capture runs no client is needed: the monitor's own threshold.
  monitor->set_slow_threshold(42.0);
  CaptureState capture;
  capture.until_ms = 1;
  monitor->set_capture(capture);
  auto snapshot = perf_start(app, timers, state, "ghost", std::nullopt, std::nullopt);
  ASSERT_OK(snapshot);
  EXPECT_EQ(snapshot->slow_ms, 42.0);
  EXPECT_EQ(monitor->settings().interval, 1000ms);

  perf_stop(state, "ghost");
  EXPECT_FALSE(monitor->live());
  EXPECT_EQ(state.monitors.with([](auto& m) { return m.size(); }), 0u);
  perf_stop(state, "ghost");  // nothing to stop: nothing happens

  // The opid is checked before the connection is looked up.
  EXPECT_ERROR(kill_op(state, "nope", mg::Json(2.5)), "other");
  EXPECT_ERROR(kill_op(state, "nope", mg::Json(7)), "conn.notConnected");
}

// The rows read their arguments by their records, with the dispatcher's
// texts: an optional count, an optional flag, any JSON opid, a signed
// threshold.
TEST(MonitorCommands, RefusedArgumentsNameTheirKeyAndWhatWasExpected) {
  auto table = std::make_shared<ipc::CommandTable>();
  register_monitor_commands(*table);
  ipc::AppHandle app(std::make_shared<ipc::StateRegistry>(), std::make_shared<ipc::EventSink>());
  app.states().manage(std::make_shared<state::AppState>());
  ipc::Dispatcher dispatcher(table, app, [](const std::function<void()>& job) { job(); });
  auto call = [&](const std::string& name, mg::Json args) {
    std::promise<ipc::Reply> reply;
    dispatcher.dispatch(ipc::Call{name, ipc::Payload{std::move(args)}, nullptr,
                                  ipc::Responder([&](ipc::Reply r) { reply.set_value(std::move(r)); })});
    auto r = reply.get_future().get();
    return r ? std::string("ok") : r.error().value().dump();
  };
  const std::pair<std::pair<const char*, mg::Json>, std::string> cases[] = {
      {{"perf_start", {{"connId", "c1"}, {"intervalMs", 1.5}}},
       R"("invalid args `intervalMs` for command `perf_start`: invalid type: floating point `1.5`, expected u64")"},
      {{"perf_start", {{"connId", "c1"}, {"intervalMs", nullptr}, {"includeIdle", "yes"}}},
       R"("invalid args `includeIdle` for command `perf_start`: invalid type: string \"yes\", expected a boolean")"},
      {{"perf_stop", mg::Json::object()},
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
