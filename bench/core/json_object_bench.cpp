// The cost of reading an object of n members and finding each of them once,
// for the program's JSON type beside the same type walking its members at
// every size (never indexed) and indexing them at every size, and beside
// nlohmann's ordered_json (always a walk). Where the indexed line crosses
// the walking one is where an object starts to gain from its index: the
// program's type switches there (kJsonIndexFrom).
//
//   build/release/bench/core/json_object_bench --benchmark_min_time=0.2

#include <benchmark/benchmark.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace {

template <class K, class T, class L, class A>
using NeverIndexed = mg::BasicJsonObjectMap<K, T, L, A, std::numeric_limits<std::size_t>::max()>;
template <class K, class T, class L, class A>
using AlwaysIndexed = mg::BasicJsonObjectMap<K, T, L, A, 1>;

using WalkingJson = nlohmann::basic_json<NeverIndexed>;
using IndexedJson = nlohmann::basic_json<AlwaysIndexed>;

std::vector<std::string> member_names(std::size_t n) {
  std::vector<std::string> names;
  names.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    names.push_back("field_" + std::to_string(i * 37 % 1000) + "_" + std::to_string(i));
  return names;
}

std::string object_text(const std::vector<std::string>& names) {
  std::string text = "{";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ",\"" : "\"") + names[i] + "\":" + std::to_string(i);
  return text + "}";
}

template <class J>
void BM_ReadAndFind(benchmark::State& state) {
  const auto names = member_names(static_cast<std::size_t>(state.range(0)));
  const std::string text = object_text(names);
  for (auto _ : state) {
    J value = J::parse(text);
    std::size_t found = 0;
    for (const auto& name : names) found += value.find(name) != value.end() ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class J>
void BM_BuildByName(benchmark::State& state) {
  const auto names = member_names(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    J value = J::object();
    for (std::size_t i = 0; i < names.size(); ++i) value[names[i]] = i;
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {8, 16, 24, 32, 40, 48, 64, 96, 128, 256}) b->Arg(n);
}

BENCHMARK(BM_ReadAndFind<mg::Json>)->Apply(sizes);
BENCHMARK(BM_ReadAndFind<WalkingJson>)->Apply(sizes);
BENCHMARK(BM_ReadAndFind<IndexedJson>)->Apply(sizes);
BENCHMARK(BM_ReadAndFind<nlohmann::ordered_json>)->Apply(sizes);
BENCHMARK(BM_BuildByName<mg::Json>)->Apply(sizes);
BENCHMARK(BM_BuildByName<WalkingJson>)->Apply(sizes);
BENCHMARK(BM_BuildByName<IndexedJson>)->Apply(sizes);
BENCHMARK(BM_BuildByName<nlohmann::ordered_json>)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
