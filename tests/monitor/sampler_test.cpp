/*
 * Checks how one sampling cycle's readings become a PerfTick. finish_cycle gets a SamplerState, a
 * PerfMonitor and a CycleReadings, stores what the monitor keeps and returns what the tick
 * carries. State and monitor are reused between calls wherever a test depends on earlier cycles,
 * as rates and repeated log lines do. No server is involved: readings come from fixtures,
 * generated log lines or failed Results, and the time is passed in. The log schedule and the set
 * of seen keys are also tested on their own.
 */
#include "monitor/sampler.hpp"

#include <gtest/gtest.h>

#include "ipc/json_text.hpp"
#include "monitor/fixtures.hpp"

namespace mg::monitor {
namespace {

using namespace std::chrono_literals;
using testing::ejson;
using testing::fixture;
using testing::fixture_json;
using testing::Json;

TEST(SamplerSchedule, ReadsTheLogEveryThreeSecondsOrEveryCycleDuringACapture) {
  struct Case {
    std::chrono::milliseconds interval;
    std::uint64_t every;
  };
  // The count is 3000 ms divided by the interval, rounded down and at least 1. So 250 ms gives 12,
  // 1600 ms gives 1 (1.875 cut off), and 60000 ms gives 1 instead of 0. An interval of 0 is
  // counted as 1 ms, which avoids a division by zero and gives 3000.
  const Case cases[] = {{250ms, 12}, {300ms, 10}, {1000ms, 3}, {1500ms, 2}, {1600ms, 1}, {60000ms, 1}, {0ms, 3000}};
  for (const Case& c : cases) {
    EXPECT_EQ(log_every(c.interval), c.every) << c.interval.count();
    // The turn depends on the cycle count kept in the state, so each interval starts from a new
    // one.
    SamplerState state;
    std::vector<std::uint64_t> read;
    // One cycle more than two periods, to catch both the first read at cycle 0 and the two that
    // follow. At 1000 ms that is cycles 0 to 6, with reads at 0, 3 and 6.
    for (std::uint64_t cycle = 0; cycle < 2 * c.every + 1; ++cycle) {
      if (take_log_turn(state, c.interval, false)) read.push_back(cycle);
    }
    EXPECT_EQ(read, (std::vector<std::uint64_t>{0, c.every, 2 * c.every})) << c.interval.count();
  }
  SamplerState capturing;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(take_log_turn(capturing, 1000ms, true));
  // Cycles are counted during a capture too, although the count does not decide the turn then.
  EXPECT_EQ(capturing.cycle, 5u);
}

TEST(SeenKeys, ForgetsTheOldestBeyondItsCapacity) {
  SeenKeys seen;
  EXPECT_TRUE(seen.insert(1));
  EXPECT_FALSE(seen.insert(1));
  // insert returns true for a key it has not seen. The last key here is one more than fits, so
  // adding it drops key 1, the oldest, and the size stays at the capacity.
  for (std::uint64_t k = 2; k <= SeenKeys::kCapacity + 1; ++k) EXPECT_TRUE(seen.insert(k));
  EXPECT_EQ(seen.size(), SeenKeys::kCapacity);
  EXPECT_TRUE(seen.insert(1));  // pushed out by 4096 newer keys: new again
  // Taking key 1 in again pushed out the oldest key left, which is 2; the newest one is still
  // known.
  EXPECT_FALSE(seen.insert(SeenKeys::kCapacity + 1));
}

// Fills a cycle with the given results and an empty, successful list of operations. Leaving out
// the log means that it was not read in this cycle, which differs from passing a failed read.
CycleReadings readings(Result<ServerStatusReading> status, Result<TopTotalsMap> top,
                       std::optional<Result<bson::Document>> log = std::nullopt) {
  return CycleReadings{std::move(status), std::move(top), std::vector<CurrentOp>{}, std::move(log)};
}

// The time is chosen by the test and not taken from the recorded reply, so the seconds between two
// readings are exact.
ServerStatusReading status_at(const char* fixture_name, std::int64_t ms) {
  return read_server_status(fixture(fixture_name), ms);
}

TEST(SamplerCycle, FirstTickHasAHeaderSecondASampleAndHotList) {
  PerfMonitor monitor;
  SamplerState state;
  // Two clocks run side by side: status rates use the millisecond timestamps, the hot list uses
  // this Deadline. The good cycles are 2 s apart on both (1000 to 3000, and t0 to t0 + 2s).
  const Deadline t0 = steady_now();
  PerfTick first = finish_cycle(
      state, monitor, "c1",
      readings(status_at("server_status_standalone_1.json", 1000), parse_top_result(fixture("top_1.json"))), t0);
  EXPECT_EQ(first.conn_id, "c1");
  ASSERT_TRUE(first.header.has_value());
  EXPECT_EQ(first.header->host, "db1.example.net:27017");
  // Both the sample and the hot list are differences between two readings, so the first cycle
  // can't have either; the header needs just one.
  EXPECT_FALSE(first.sample.has_value());
  EXPECT_FALSE(first.hot.has_value());
  EXPECT_FALSE(first.error.has_value());
  EXPECT_TRUE(first.slow.empty());

  // A failed cycle changes neither the previous reading nor the history.
  PerfTick failed = finish_cycle(state, monitor, "c1", readings(fail("mongo.network"), fail("mongo.network")), t0 + 1s);
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(failed.error->code(), "mongo.network");
  EXPECT_FALSE(failed.header.has_value());
  EXPECT_FALSE(failed.hot.has_value());
  EXPECT_TRUE(monitor.snapshot().history.empty());

  // The 20 inserts per second are 40 inserts over 2 s, and the 120 reads are 240 over the same
  // span. Had the failed cycle at t0 + 1s moved the hot list's starting time, the reads would come
  // out as 240 per second.
  PerfTick second = finish_cycle(
      state, monitor, "c1",
      readings(status_at("server_status_standalone_2.json", 3000), parse_top_result(fixture("top_2.json"))), t0 + 2s);
  ASSERT_TRUE(second.sample.has_value());
  EXPECT_EQ(second.sample->insert, 20.0);  // measured against the last good reading, 2 s before
  ASSERT_TRUE(second.hot.has_value() && !second.hot->empty());
  EXPECT_EQ(second.hot->at(0).reads, 120.0);  // over the 2 s since the last good top
  MonitorSnapshot snap = monitor.snapshot();
  // One entry for three cycles: neither the first nor the failed one produced a sample.
  EXPECT_EQ(snap.history.size(), 1u);
  EXPECT_EQ(snap.header->timestamp_ms, 3000);
  Json tick = second;
  std::vector<std::string> keys;
  for (const auto& item : tick.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"connId", "header", "sample", "hot", "ops", "slow", "error"}));
}

TEST(SamplerCycle, ThresholdDecidesWhatIsShownAndEverythingIsCaptured) {
  // Each log entry is a string that itself holds JSON, so the line is built as text and not as a
  // nested Json object.
  auto line = [](int ms) {
    return R"({"msg":"Slow query","attr":{"type":"command","ns":"a.b","durationMillis":)" + std::to_string(ms) + "}}";
  };
  Json log = {{"log", Json::array({line(99), line(100), line(101)})}};
  PerfMonitor monitor;
  monitor.set_slow_threshold(100.0);
  SamplerState state;
  // Status and top fail on purpose, which must not keep the log from being handled. With the
  // threshold at 100, the 99 ms line is captured and marked as sampled but not shown; 100 and 101
  // are captured and shown.
  PerfTick tick = finish_cycle(state, monitor, "c", readings(fail("x"), fail("x"), Result<bson::Document>(ejson(log))),
                               steady_now());
  ASSERT_EQ(tick.slow.size(), 2u);  // at the threshold is not sampled
  EXPECT_EQ(ipc::materialize(tick.slow)[0]["durationMs"], 100.0);
  EXPECT_EQ(monitor.copy_slow_ops().size(), 2u);
  auto captured = monitor.copy_captured_ops();
  ASSERT_EQ(captured.size(), 3u);
  EXPECT_TRUE(captured[0].sampled);
  EXPECT_FALSE(captured[1].sampled);

  // Read again: nothing new. A failed read: nothing either.
  tick = finish_cycle(state, monitor, "c", readings(fail("x"), fail("x"), Result<bson::Document>(ejson(log))),
                      steady_now());
  EXPECT_TRUE(tick.slow.empty());
  tick = finish_cycle(state, monitor, "c", readings(fail("x"), fail("x"), Result<bson::Document>(fail("mongo"))),
                      steady_now());
  EXPECT_TRUE(tick.slow.empty());
  EXPECT_EQ(monitor.copy_captured_ops().size(), 3u);

  // Without a threshold nothing is sampled.
  PerfMonitor open;
  // Monitor and state are both new here, so the same three lines count as unseen.
  SamplerState fresh;
  tick =
      finish_cycle(fresh, open, "c", readings(fail("x"), fail("x"), Result<bson::Document>(ejson(log))), steady_now());
  EXPECT_EQ(tick.slow.size(), 3u);
}

// A burst of new log lines reaches the stores whole; the tick carries only
// the newest of them, within its count and byte budgets, in log order.
TEST(SamplerCycle, ABurstOfLogLinesMakesABoundedTick) {
  // The padding brings the 1024 lines to more than 3 MB together, so the byte budget is put to the
  // test and not just the count.
  const std::string padding(3000, 'x');
  Json lines = Json::array();
  for (int i = 0; i < 1024; ++i) {
    // The duration doubles as a serial number: 1000 for the oldest line up to 2023 for the newest.
    // The checks below use it to tell which lines were carried and in what order.
    lines.push_back(R"({"msg":"Slow query","attr":{"type":"command","ns":"a.b","durationMillis":)" +
                    std::to_string(1000 + i) + R"(,"command":{"find":"b","comment":")" + padding + R"("}}})");
  }
  PerfMonitor monitor;
  SamplerState state;
  PerfTick tick =
      finish_cycle(state, monitor, "c",
                   readings(fail("x"), fail("x"), Result<bson::Document>(ejson(Json{{"log", lines}}))), steady_now());
  EXPECT_EQ(monitor.copy_captured_ops().size(), 1024u);
  ASSERT_FALSE(tick.slow.empty());
  EXPECT_LE(tick.slow.size(), kSlowCapacity);
  // The budget covers the records themselves. The margin of size + 2 leaves room for the commas
  // between them and the two brackets of the array.
  EXPECT_LE(ipc::json_text(tick.slow).size(), kMaxTickSlowBytes + tick.slow.size() + 2);
  const Json slow = ipc::materialize(tick.slow);
  EXPECT_EQ(slow.back()["durationMs"], 2023.0) << "the newest line is carried";
  // Strictly rising durations show log order and also that no line is carried twice.
  for (std::size_t i = 1; i < slow.size(); ++i) {
    EXPECT_LT(slow[i - 1]["durationMs"].get<double>(), slow[i]["durationMs"].get<double>());
  }
}

// A logged operation larger than what is left of the tick's budget stays out
// alone:
// the operations logged before and after it are still carried, wherever it
// stands in the log.
TEST(SamplerCycle, AnOversizedLoggedOperationLeavesTheOthersInTheTick) {
  auto line = [](int ms, std::size_t pad) {
    return R"({"msg":"Slow query","attr":{"type":"command","ns":"a.b","durationMillis":)" + std::to_string(ms) +
           R"(,"command":{"find":"b","comment":")" + std::string(pad, 'x') + R"("}}})";
  };
  // More than the whole budget from the padding alone, so this operation doesn't fit even into an
  // empty tick.
  const std::size_t huge = kMaxTickSlowBytes + 10;
  // Each case gives the padding sizes in log order and the durations expected in the tick, where
  // the duration is 1000 plus the position. Newer operations have precedence: in the last case
  // 1004 (615 KiB) gets in, 1003 (600 KiB) no longer fits beside it, and the small 1000 to 1002
  // still do.
  const std::vector<std::pair<std::vector<std::size_t>, std::vector<double>>> cases = {
      {{10, 10, huge}, {1000, 1001}},            // the newest is oversized
      {{huge, 10, 10}, {1001, 1002}},            // the oldest
      {{10, huge, 10, 10}, {1000, 1002, 1003}},  // one in the middle
      // The newest fits, the one before it no longer does: the older small
      // ones still do.
      {{10, 10, 10, std::size_t{600} * 1024, std::size_t{615} * 1024}, {1000, 1001, 1002, 1004}},
  };
  for (const auto& [pads, carried] : cases) {
    Json lines = Json::array();
    for (std::size_t i = 0; i < pads.size(); ++i) lines.push_back(line(1000 + static_cast<int>(i), pads[i]));
    PerfMonitor monitor;
    SamplerState state;
    PerfTick tick =
        finish_cycle(state, monitor, "c",
                     readings(fail("x"), fail("x"), Result<bson::Document>(ejson(Json{{"log", lines}}))), steady_now());
    std::vector<double> shown;
    for (const Json& op : ipc::materialize(tick.slow)) shown.push_back(op["durationMs"].get<double>());
    EXPECT_EQ(shown, carried) << pads.size();
    EXPECT_EQ(monitor.copy_captured_ops().size(), pads.size()) << "every operation reaches the store";
  }
}

// An operation too large for the tick's budget stays out of it alone: the
// small ones before and after it are carried.
TEST(SamplerCycle, AnOperationPastTheOpsBudgetLeavesTheOthersInTheTick) {
  // The size of an operation is steered through its description; raw is an empty object and adds
  // next to nothing.
  auto op = [](std::int64_t opid, std::size_t desc_bytes) {
    CurrentOp o;
    o.opid = opid;
    o.op = "query";
    o.desc = std::string(desc_bytes, 'd');
    o.raw = Json::object();
    return o;
  };
  std::vector<CurrentOp> ops;
  ops.push_back(op(1, 10));
  ops.push_back(op(2, kMaxTickOpsBytes + 1));
  ops.push_back(op(3, 10));
  // Operations are taken from the front of the list, unlike log lines. This one uses half the
  // budget with its description alone, and its other fields come on top, so the next half no
  // longer fits while the short operation 6 does.
  ops.push_back(op(4, kMaxTickOpsBytes / 2));
  ops.push_back(op(5, kMaxTickOpsBytes / 2));  // the two halves do not fit together
  ops.push_back(op(6, 10));
  PerfMonitor monitor;
  SamplerState state;
  // CycleReadings is filled directly because the readings helper can't pass operations. The list
  // is moved in, so the ids expected below are written out.
  PerfTick tick = finish_cycle(state, monitor, "c", CycleReadings{fail("x"), fail("x"), std::move(ops), std::nullopt},
                               steady_now());
  std::vector<std::int64_t> carried;
  for (const Json& o : ipc::materialize(tick.ops)) carried.push_back(o["opid"].get<std::int64_t>());
  EXPECT_EQ(carried, (std::vector<std::int64_t>{1, 3, 4, 6}));
  EXPECT_LE(ipc::json_text(tick.ops).size(), kMaxTickOpsBytes + tick.ops.size() + 2);
}

// The tick as the doors write it is byte for byte the tick whose slow
// operations are whole records.
TEST(SamplerCycle, TickTextIsTheTextOfItsRecords) {
  Json recorded = fixture_json("get_log_global.json");
  Json lines = recorded["log"];
  // Adds what the two ways of writing could treat differently: non-ASCII letters, a quote, a line
  // break, a fraction and a negative number. In the raw string the backslashes stay as they are,
  // so the log line holds JSON escapes that are decoded when it is parsed.
  lines.push_back(R"({"t":{"$date":"2026-12-14T09:00:05.000Z"},"msg":"Slow query","attr":{"type":"command",)"
                  R"("ns":"caf\u00e9.x","appName":"a\"b","durationMillis":7.25,"command":{"find":"x",)"
                  R"("filter":{"n":{"$gt":-1.5},"s":"\u00fc\n"},"sort":{"a":1},"lsid":{"id":1}}}})");
  PerfMonitor monitor;
  SamplerState state;
  PerfTick tick =
      finish_cycle(state, monitor, "c",
                   readings(fail("x"), fail("x"), Result<bson::Document>(ejson(Json{{"log", lines}}))), steady_now());
  const std::vector<SlowOp> shown = monitor.copy_slow_ops();
  ASSERT_EQ(tick.slow.size(), shown.size());
  // Guards against a comparison that would pass simply because hardly any operation was shown.
  ASSERT_GE(shown.size(), 4u);
  // Starts as a copy of the tick with just "slow" replaced by serialized records, so any
  // difference found below has to come from the slow operations.
  Json whole = tick;
  whole["slow"] = Json::array();
  for (const SlowOp& op : shown) whole["slow"].push_back(serialize_slow_op(op));
  EXPECT_EQ(ipc::json_text(Json(tick)), ipc::json_text(whole));
  EXPECT_EQ(ipc::materialize(Json(tick)), ipc::materialize(whole));
}

}  // namespace
}  // namespace mg::monitor
