// Cold start of the loopback host: from starting `mossgate --serve` to the
// first page served, and the program's resident memory right after.
//
//   bench/host/serve_start_bench [--benchmark_repetitions=N]
//
// Reported: the wall time per start (manual time), and counters "rss_kib"
// (VmRSS after the first page) and "page_bytes".

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void BM_ServeColdStart(benchmark::State& state) {
  char data_dir[] = "/tmp/mg-bench-XXXXXX";
  if (mkdtemp(data_dir) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("MOSSGATE_DATA_DIR", data_dir, 1);
  long rss = 0;
  std::size_t page = 0;
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(MOSSGATE_BINARY, MOSSGATE_BINARY, "--serve", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[512] = {0};
    bool got_line = std::fgets(line, sizeof line, stream) != nullptr;
    int port = 0;
    if (got_line) std::sscanf(line, "http://127.0.0.1:%d/", &port);
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/");
    auto end = std::chrono::steady_clock::now();
    if (port <= 0 || !res || res->status != 200) {
      state.SkipWithError("the first page was not served");
    } else {
      page = res->body.size();
      rss = rss_kib(pid);
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::fclose(stream);
  }
  state.counters["rss_kib"] = static_cast<double>(rss);
  state.counters["page_bytes"] = static_cast<double>(page);
  std::string cleanup = std::string("rm -rf '") + data_dir + "'";
  std::system(cleanup.c_str());
}
BENCHMARK(BM_ServeColdStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
