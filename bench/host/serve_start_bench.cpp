// Cold start of the loopback host: from starting `mossgate --serve` to the
// first page served, and the program's resident memory right after.
//
//   bench/host/serve_start_bench [--benchmark_repetitions=N]
//
// Reported: the wall time per start (manual time), and counters "rss_kib"
// (VmRSS after the first page) and "page_bytes".

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <string>

#include "serve_process.hpp"

namespace {

void BM_ServeColdStart(benchmark::State& state) {
  const mg::bench::ServeDataFolder data_dir;
  if (!data_dir.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  long rss = 0;
  std::size_t page = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const mg::bench::ServeProcess serve(MOSSGATE_BINARY);
    httplib::Client client("127.0.0.1", serve.port());
    auto res = client.Get("/");
    auto end = std::chrono::steady_clock::now();
    if (serve.port() <= 0 || !res || res->status != 200) {
      state.SkipWithError("the first page was not served");
    } else {
      page = res->body.size();
      rss = mg::bench::status_kib(serve.pid(), "VmRSS");
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["rss_kib"] = static_cast<double>(rss);
  state.counters["page_bytes"] = static_cast<double>(page);
}
BENCHMARK(BM_ServeColdStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
