// A long streamed answer through a whole copilot turn: 10,000 small deltas
// from a local Ollama-format server, through the HTTP client, the agent loop
// and the engine, to the turn's channel.
//
// Reported: deltas per second through the channel, and the added latency
// per delta from the moment the server writes it to the moment the channel
// delivers it (mean and 99th percentile, microseconds).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <numeric>

#include "ai/agent/provider.hpp"
#include "ai/ai_state.hpp"
#include "ai/copilot_turn.hpp"
#include "ai/provider_server.hpp"
#include "ipc/channel.hpp"
#include "ipc/event_sink.hpp"
#include "platform/env.hpp"
#include "testing.hpp"

namespace {

using Json = mg::Json;
using Clock = std::chrono::steady_clock;

constexpr int kDeltas = 10000;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Counts the deltas in the turn's text events and measures each one's delay:
// the server writes its send time into the delta's text.
class TimingPage : public mg::ipc::Page {
 public:
  void deliver(std::uint64_t, const Json& payload) override {
    auto received = now_ns();
    if (!payload.contains("message")) return;
    const Json& m = payload["message"];
    if (m["type"] != "text") return;
    // The turn gathers deltas that arrive together into one text event:
    // each delta is its send time and a space.
    const std::string& text = m["text"].get_ref<const std::string&>();
    std::lock_guard lock(mutex);
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find(' ', at);
      if (end == std::string::npos) end = text.size();
      if (end > at) {
        ++texts;
        delays.push_back(received - std::stoll(text.substr(at, end - at)));
      }
      at = end + 1;
    }
  }
  std::mutex mutex;
  int texts = 0;
  std::vector<std::int64_t> delays;
};

// The server's reply: every delta carries the time at which it is written.
class TimedServer {
 public:
  TimedServer() {
    server_.server().Post("/api/chat", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/x-ndjson", [step = 0](std::size_t, httplib::DataSink& sink) mutable {
            if (step == kDeltas) {
              std::string done = R"({"message":{"role":"assistant","content":""},"done":true,"done_reason":"stop"})"
                                 "\n";
              sink.write(done.data(), done.size());
              sink.done();
              return true;
            }
            ++step;
            std::string line = R"({"message":{"role":"assistant","content":")" + std::to_string(now_ns()) +
                               R"( "},"done":false})"
                               "\n";
            return sink.write(line.data(), line.size());
          });
    });
    server_.start();
    while (!server_.server().is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string url() const { return server_.url(""); }

 private:
  mg::testing::LocalServer server_;
};

void BM_LongStreamedAnswer(benchmark::State& state) {
  mg::testing::TempDir dir;
  TimedServer server;
  auto states = std::make_shared<mg::ipc::StateRegistry>();
  auto ai = mg::ai::load_ai_state(dir.path(), mg::system_file_ops());
  ai->settings.with([&](mg::ai::Settings& s) {
    s.provider = mg::ai::ProviderKind::ollama;
    s.ollama_base_url = server.url() + "/v1";
  });
  states->manage(ai);
  states->manage(mg::platform::system_env());
  states->manage(std::make_shared<mg::agent::FirstEventTimers>(mg::real_clock()));
  mg::ipc::AppHandle app(states, std::make_shared<mg::ipc::EventSink>());
  std::vector<std::int64_t> all_delays;
  std::int64_t events = 0;
  for (auto _ : state) {
    auto page = std::make_shared<TimingPage>();
    auto id = mg::ai::ai_send(app, std::nullopt, "stream", "en", mg::ipc::Channel(page, 1));
    if (!id || page->texts != kDeltas) state.SkipWithError("the turn did not stream every delta");
    events += page->texts;
    all_delays.insert(all_delays.end(), page->delays.begin(), page->delays.end());
  }
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  if (!all_delays.empty()) {
    std::sort(all_delays.begin(), all_delays.end());
    double mean = std::accumulate(all_delays.begin(), all_delays.end(), 0.0) / static_cast<double>(all_delays.size());
    state.counters["delta_latency_mean_us"] = mean / 1000.0;
    state.counters["delta_latency_p99_us"] = static_cast<double>(all_delays[all_delays.size() * 99 / 100]) / 1000.0;
  }
}
BENCHMARK(BM_LongStreamedAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
