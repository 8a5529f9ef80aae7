// Grouping captured operations into query patterns: 100,000 operations of
// 40 shapes over 8 collections, as a busy capture of a few minutes yields.
// Reported as operations per second on one thread. Goal: at least 2,000,000.
//
// The operations carry their structure key, as the log reader sets it when
// it reads a line; the second case leaves it out, so grouping computes it.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "analysis/pattern_grouping.hpp"
#include "core/json.hpp"
#include "monitor/command_structure.hpp"

namespace {

using Json = mg::Json;

std::vector<mg::analysis::ObservedOp> captured_ops(int count, bool keyed) {
  std::vector<mg::analysis::ObservedOp> ops;
  ops.reserve(count);
  for (int i = 0; i < count; ++i) {
    mg::analysis::ObservedOp o;
    const std::string coll = "coll" + std::to_string(i % 8);
    const int shape = i % 5;
    Json filter = {{"status", "A"}, {"qty", {{"$gt", i}}}};
    if (shape > 0) filter["f" + std::to_string(shape)] = i;
    if (shape > 2) filter["$or"] = Json::array({{{"x", i}}, {{"y", {{"$in", {1, 2, 3}}}}}});
    o.op.op = "find";
    o.op.ns = "shop." + coll;
    o.op.command =
        Json{{"find", coll}, {"filter", filter}, {"sort", {{"created", -1}}}, {"limit", 20}, {"$db", "shop"}};
    o.op.duration_ms = 1 + i % 97;
    o.op.plan_summary = i % 3 ? "IXSCAN { status: 1 }" : "COLLSCAN";
    o.op.docs_examined = 100.0 + i % 1000;
    o.op.nreturned = 20;
    o.op.app_name = "app" + std::to_string(i % 4);
    o.op.client = "10.0.0." + std::to_string(i % 50) + ":5" + std::to_string(1000 + i % 999);
    o.conn_id = "conn" + std::to_string(i % 2);
    o.name = "server";
    if (keyed) o.op.structure_key = mg::monitor::command_structure_key(o.op.op, o.op.command.tree(), nullptr);
    ops.push_back(std::move(o));
  }
  return ops;
}

void BM_GroupQueryPatterns(benchmark::State& state) {
  const auto ops = captured_ops(100000, true);
  for (auto _ : state) {
    auto patterns = mg::analysis::group_query_patterns(ops);
    benchmark::DoNotOptimize(patterns);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ops.size()));
}
BENCHMARK(BM_GroupQueryPatterns)->Unit(benchmark::kMillisecond);

void BM_GroupQueryPatternsUnkeyed(benchmark::State& state) {
  const auto ops = captured_ops(100000, false);
  for (auto _ : state) {
    auto patterns = mg::analysis::group_query_patterns(ops);
    benchmark::DoNotOptimize(patterns);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ops.size()));
}
BENCHMARK(BM_GroupQueryPatternsUnkeyed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
