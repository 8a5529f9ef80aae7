// Throughput of channels and start-up latency of executor tasks, so that a
// regression in the runtime shows.

#include <benchmark/benchmark.h>

#include <latch>
#include <thread>
#include <vector>

#include "core/channel.hpp"
#include "core/executor.hpp"
#include "core/oneshot.hpp"

namespace {

// One producer and one consumer moving items through a bounded channel.
void BM_ChannelSpsc(benchmark::State& state) {
  const auto capacity = static_cast<std::size_t>(state.range(0));
  constexpr int kItems = 100'000;
  for (auto _ : state) {
    mg::Channel<int> ch(capacity);
    std::thread producer([&] {
      for (int i = 0; i < kItems; ++i) ch.send(i);
      ch.close();
    });
    long sum = 0;
    while (auto r = ch.receive()) sum += *r;
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ChannelSpsc)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

// Four producers and four consumers on one channel.
void BM_ChannelMpmc(benchmark::State& state) {
  constexpr int kSide = 4, kPerProducer = 25'000;
  for (auto _ : state) {
    mg::Channel<int> ch(256);
    std::vector<std::thread> threads;
    threads.reserve(std::size_t{2} * kSide);
    for (int p = 0; p < kSide; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < kPerProducer; ++i) ch.send(i);
      });
    }
    for (int c = 0; c < kSide; ++c) {
      threads.emplace_back([&] {
        while (ch.receive()) {
        }
      });
    }
    for (int p = 0; p < kSide; ++p) threads[p].join();
    ch.close();
    for (int c = kSide; c < 2 * kSide; ++c) threads[c].join();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kPerProducer);
}
BENCHMARK(BM_ChannelMpmc)->UseRealTime();

// From spawn to the task replying, with an idle thread waiting.
void BM_ExecutorSpawnRoundTrip(benchmark::State& state) {
  mg::Executor pool;
  for (auto _ : state) {
    auto [tx, rx] = mg::OneShot<int>::create();
    pool.spawn([tx = std::move(tx)]() mutable { std::move(tx).send(1); });
    benchmark::DoNotOptimize(rx.wait());
  }
}
BENCHMARK(BM_ExecutorSpawnRoundTrip)->UseRealTime();

// A burst of short tasks, spawned back to back, until all have run.
void BM_ExecutorSpawnBurst(benchmark::State& state) {
  mg::Executor pool;
  constexpr int kTasks = 1000;
  for (auto _ : state) {
    std::latch done(kTasks);
    for (int i = 0; i < kTasks; ++i) pool.spawn([&] { done.count_down(); });
    done.wait();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_ExecutorSpawnBurst)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
