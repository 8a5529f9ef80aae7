// One sampler cycle's back-end cost: turning the replies of serverStatus,
// top, currentOp (25 running operations) and getLog (200 slow-query lines)
// into the "perf-tick" payload, written out as the doors send it. Three
// cases: all 200 lines new (the most one read can meet), the same lines read
// again (the usual read), and a cycle without a log read (two in three at the
// default interval). Goal: under 1 ms of CPU per cycle on average, so a
// one-second interval costs under 0.1 % of a core.
//
// Counters: tick_bytes (the written payload's size).

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/json.hpp"

#include "bson/extended_json.hpp"
#include "ipc/json_text.hpp"
#include "monitor/current_ops.hpp"
#include "monitor/hot_collections.hpp"
#include "monitor/sampler.hpp"
#include "monitor/server_status.hpp"

namespace {

using Json = mg::Json;
using namespace mg;
using namespace mg::monitor;

Json reply_of(const char* name) {
  std::ifstream in(std::string(MG_MONITOR_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str())["reply"];
}

bson::Document doc(const Json& json) { return std::move(*bson::from_json(json)); }

struct Replies {
  bson::Document status_a, status_b, top_a, top_b, current_op, get_log;
};

Replies make_replies() {
  Replies r{doc(reply_of("server_status_standalone_1.json")),
            doc(reply_of("server_status_standalone_2.json")),
            doc(reply_of("top_1.json")),
            doc(reply_of("top_2.json")),
            {},
            {}};
  // 25 running client operations, shaped as the recorded ones.
  Json recorded = reply_of("current_op.json")["inprog"][0];
  Json inprog = Json::array();
  for (int i = 0; i < 25; ++i) {
    Json op = recorded;
    op["opid"] = 100000 + i;
    op["desc"] = "conn" + std::to_string(i);
    op["microsecs_running"] = 1000 * i;
    inprog.push_back(op);
  }
  r.current_op = doc(Json{{"inprog", inprog}, {"ok", 1.0}});
  // 200 slow-query lines, each one distinct.
  Json lines = Json::array();
  for (int i = 0; i < 200; ++i) {
    Json line = {{"t", {{"$date", "2026-12-14T09:00:02.123+00:00"}}},
                 {"s", "I"},
                 {"c", "COMMAND"},
                 {"id", 51803},
                 {"ctx", "conn41"},
                 {"msg", "Slow query"},
                 {"attr",
                  {{"type", "command"},
                   {"ns", "shop.orders"},
                   {"appName", "orders-api"},
                   {"command",
                    {{"find", "orders"},
                     {"filter", {{"status", "open"}, {"n", i}}},
                     {"lsid", {{"id", {{"$uuid", "2b7e1c36-8a5a-4c7c-9c3e-1f0f1e6d7a11"}}}}},
                     {"$db", "shop"}}},
                   {"planSummary", "COLLSCAN"},
                   {"keysExamined", 0},
                   {"docsExamined", 50000},
                   {"nreturned", 12},
                   {"queryHash", "7A2B9F3C"},
                   {"remote", "10.0.0.5:51544"},
                   {"durationMillis", 340}}}};
    lines.push_back(line.dump());
  }
  r.get_log = doc(Json{{"log", lines}, {"ok", 1.0}});
  return r;
}

void BM_SamplerCycle(benchmark::State& bench) {
  const Replies replies = make_replies();
  PerfMonitor monitor;
  monitor.set_slow_threshold(100.0);
  std::size_t bytes = 0;
  std::int64_t ms = 1765700000000;
  for (auto _ : bench) {
    // A fresh task state each time, so that every log line is new.
    SamplerState state;
    state.previous_reading = read_server_status(replies.status_a, ms - 1000);
    state.previous_top = SamplerState::TopMark{steady_now() - std::chrono::seconds(1), parse_top_result(replies.top_a)};
    CycleReadings readings{read_server_status(replies.status_b, ms), parse_top_result(replies.top_b),
                           summarize_current_ops(replies.current_op, IncludeAll::no, RawEntry::text),
                           Result<bson::Document>(bson::Document::copy_of(replies.get_log.view()))};
    PerfTick tick =
        finish_cycle(state, monitor, "0f8c2a3e-4f43-4e52-9a55-5c4b2f8d1e77", std::move(readings), steady_now());
    std::string text = ipc::json_text(Json(std::move(tick)));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
    ms += 1000;
  }
  bench.counters["tick_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SamplerCycle)->Unit(benchmark::kMicrosecond);

// A cycle that reads the log again: the 200 lines were all seen before, as
// is usual between two reads three seconds apart.
void BM_SamplerCycleLogAlreadySeen(benchmark::State& bench) {
  const Replies replies = make_replies();
  PerfMonitor monitor;
  SamplerState state;
  std::size_t bytes = 0;
  std::int64_t ms = 1765700000000;
  state.previous_reading = read_server_status(replies.status_a, ms - 1000);
  for (auto _ : bench) {
    state.previous_top = SamplerState::TopMark{steady_now() - std::chrono::seconds(1), parse_top_result(replies.top_a)};
    CycleReadings readings{read_server_status(replies.status_b, ms), parse_top_result(replies.top_b),
                           summarize_current_ops(replies.current_op, IncludeAll::no, RawEntry::text),
                           Result<bson::Document>(bson::Document::copy_of(replies.get_log.view()))};
    PerfTick tick =
        finish_cycle(state, monitor, "0f8c2a3e-4f43-4e52-9a55-5c4b2f8d1e77", std::move(readings), steady_now());
    std::string text = ipc::json_text(Json(std::move(tick)));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
    ms += 1000;
  }
  bench.counters["tick_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SamplerCycleLogAlreadySeen)->Unit(benchmark::kMicrosecond);

// The usual cycle: the log not read (two cycles out of three at 1 s).
void BM_SamplerCycleWithoutLog(benchmark::State& bench) {
  const Replies replies = make_replies();
  PerfMonitor monitor;
  SamplerState state;
  std::size_t bytes = 0;
  std::int64_t ms = 1765700000000;
  state.previous_reading = read_server_status(replies.status_a, ms - 1000);
  for (auto _ : bench) {
    state.previous_top = SamplerState::TopMark{steady_now() - std::chrono::seconds(1), parse_top_result(replies.top_a)};
    CycleReadings readings{read_server_status(replies.status_b, ms), parse_top_result(replies.top_b),
                           summarize_current_ops(replies.current_op, IncludeAll::no, RawEntry::text), std::nullopt};
    PerfTick tick =
        finish_cycle(state, monitor, "0f8c2a3e-4f43-4e52-9a55-5c4b2f8d1e77", std::move(readings), steady_now());
    std::string text = ipc::json_text(Json(std::move(tick)));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
    ms += 1000;
  }
  bench.counters["tick_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SamplerCycleWithoutLog)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
