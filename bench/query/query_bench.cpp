// Parsing speed of the shell-syntax parser against nlohmann::json's DOM
// parse of the equivalent plain JSON text, in the same run. The goal is to be
// at least as fast as nlohmann.
//
//   query_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <string>

#include "core/json.hpp"
#include "query/shell_syntax.hpp"

namespace {

// A typical large filter of about 10 KB: an $or of many field conditions
// with operators, strings, numbers, arrays and nested documents. `shell`
// selects unquoted keys and apostrophes (shell syntax) or strict JSON.
std::string make_filter(bool shell) {
  auto key = [&](const std::string& k) { return shell ? k : "\"" + k + "\""; };
  auto str = [&](const std::string& s) { return shell ? "'" + s + "'" : "\"" + s + "\""; };
  std::string out = "{" + key("$and") + ": [";
  for (int i = 0; out.size() < std::size_t{10} * 1024; ++i) {
    if (i > 0) out += ", ";
    std::string n = std::to_string(i);
    out += "{" + key("$or") + ": [{" + key("status") + ": {" + key("$in") + ": [" + str("active") + ", " +
           str("pending-" + n) + "]}}, {" + key("qty") + ": {" + key("$gte") + ": " + n + ", " + key("$lt") + ": " +
           std::to_string(i * 10 + 5) + ".5}}, {" + key("owner") + ": {" + key("name") + ": " + str("user " + n) +
           ", " + key("active") + ": true, " + key("score") + ": null}}]}";
  }
  out += "]}";
  return out;
}

// A 50-stage pipeline of $match, $project, $group, $sort, $limit and the like.
std::string make_pipeline(bool shell) {
  auto key = [&](const std::string& k) { return shell ? k : "\"" + k + "\""; };
  auto str = [&](const std::string& s) { return shell ? "'" + s + "'" : "\"" + s + "\""; };
  std::string out = "[";
  for (int i = 0; i < 50; ++i) {
    if (i > 0) out += ",\n";
    std::string n = std::to_string(i);
    switch (i % 5) {
      case 0:
        out += "{" + key("$match") + ": {" + key("kind") + ": " + str("k" + n) + ", " + key("n") + ": {" + key("$gt") +
               ": " + n + "}}}";
        break;
      case 1:
        out += "{" + key("$project") + ": {" + key("_id") + ": 0, " + key("kind") + ": 1, " + key("total") + ": {" +
               key("$multiply") + ": [" + str("$price") + ", " + str("$qty") + "]}}}";
        break;
      case 2:
        out += "{" + key("$group") + ": {" + key("_id") + ": " + str("$kind") + ", " + key("sum") + ": {" +
               key("$sum") + ": " + str("$total") + "}, " + key("avg") + ": {" + key("$avg") + ": " + str("$total") +
               "}}}";
        break;
      case 3:
        out += "{" + key("$sort") + ": {" + key("sum") + ": -1, " + key("_id") + ": 1}}";
        break;
      default:
        out += "{" + key("$limit") + ": " + std::to_string(100 + i) + "}";
        break;
    }
  }
  out += "]";
  return out;
}

void run_shell(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = mg::query::parse_shell_value(text);
    if (!v) state.SkipWithError(v.error().to_text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class Json>
void run_json(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = Json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Filter10K_Shell(benchmark::State& state) { run_shell(state, make_filter(true)); }
void BM_Filter10K_NlohmannJson(benchmark::State& state) { run_json<nlohmann::json>(state, make_filter(false)); }
void BM_Filter10K_NlohmannOrderedJson(benchmark::State& state) { run_json<mg::Json>(state, make_filter(false)); }
void BM_Pipeline50_Shell(benchmark::State& state) { run_shell(state, make_pipeline(true)); }
void BM_Pipeline50_NlohmannJson(benchmark::State& state) { run_json<nlohmann::json>(state, make_pipeline(false)); }
void BM_Pipeline50_NlohmannOrderedJson(benchmark::State& state) { run_json<mg::Json>(state, make_pipeline(false)); }

BENCHMARK(BM_Filter10K_Shell);
BENCHMARK(BM_Filter10K_NlohmannJson);
BENCHMARK(BM_Filter10K_NlohmannOrderedJson);
BENCHMARK(BM_Pipeline50_Shell);
BENCHMARK(BM_Pipeline50_NlohmannJson);
BENCHMARK(BM_Pipeline50_NlohmannOrderedJson);

}  // namespace

BENCHMARK_MAIN();
