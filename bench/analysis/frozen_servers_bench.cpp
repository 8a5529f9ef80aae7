// The program's own work on its servers while some of them stopped
// answering, at scale, against stand-ins in front of the test server
// (MOSSGATE_TEST_URI):
//
//   frozen_servers_bench [servers...]      (default: 8 40)
//
// For each count of servers: 200 monitors (1 s apart) and 100 pattern
// captures of 10 s spread over that many stand-ins (connection i on server
// i modulo the count, captures on the first 100), with the program's own
// bounds. Two seconds in, a quarter of the stand-ins freeze (connections
// taken, nothing answered, as a stopped process) for 15 s. Printed:
// - the healthy monitors' gaps between ticks while the others are frozen
//   (median, 99th percentile, longest) and how many monitors went more
//   than two intervals without a tick;
// - the healthy captures' end past their time (median, longest) and how
//   many had not ended by the thaw;
// - how long after the thaw the frozen servers had their settings back;
// - with 100 captures started again and the same quarter frozen, how long
//   the program's exit took and how many healthy servers it put back.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/pattern_capture.hpp"
#include "core/clock.hpp"
#include "core/executor.hpp"
#include "core/file_ops.hpp"
#include "core/json.hpp"
#include "core/timer_queue.hpp"
#include "ipc/event_sink.hpp"
#include "mongo/client.hpp"
#include "monitor/capture_journal.hpp"
#include "monitor/own_calls.hpp"
#include "monitor/perf_monitor.hpp"
#include "monitor/sampler.hpp"
#include "state/app_state.hpp"
#include "tests/standin/standin.hpp"

namespace {

using namespace mg;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr int kMonitors = 200;
constexpr int kCaptures = 100;
constexpr auto kInterval = 1000ms;
constexpr std::uint64_t kCaptureSeconds = 10;
constexpr auto kWarmUp = 2s;
constexpr auto kFrozenFor = 15s;

double ms_of(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value at `fraction` of the sorted `values` (0 when empty).
double at_fraction(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

struct Connection {
  std::string id;
  std::size_t server = 0;
  std::shared_ptr<monitor::PerfMonitor> monitor;
};

// One program's state over `servers` stand-ins.
class Run {
 public:
  Run(const std::string& upstream, std::size_t servers) : servers_(servers) {
    for (std::size_t s = 0; s < servers; ++s) {
      auto options = standin::options_in_front_of(upstream, MG_MONITOR_FIXTURES, standin::Kind::standalone);
      if (!options) return;
      // Each stand-in a server of its own (a forwarded hello would name the
      // one process behind them all).
      options->hello_without_process = true;
      auto started = standin::StandIn::start(std::move(*options));
      if (!started) return;
      standins_.push_back(std::move(*started));
    }
    events_->watch([this](std::string_view event, const Json& payload) {
      if (event != "perf-tick") return;
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard lock(mutex_);
      ticks_[payload["connId"].get<std::string>()].push_back(now);
    });
    std::filesystem::create_directories(data_);
    journal_ = std::make_shared<monitor::CaptureJournal>(data_ / "captures.json", system_file_ops(), *real_clock());
    journal_->bound_calls(timers_);
  }
  ~Run() {
    for (auto& standin : standins_) standin->set_frozen(false);
    for (const Connection& c : connections_) c.monitor->cancel();
    work_->shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(data_, ignored);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  bool ready() const { return standins_.size() == servers_; }
  bool frozen(std::size_t server) const { return server < servers_ / 4; }
  void freeze(bool frozen) {
    for (std::size_t s = 0; s < servers_ / 4; ++s) standins_[s]->set_frozen(frozen);
  }

  bool open_monitors() {
    for (int i = 0; i < kMonitors; ++i) {
      const std::size_t server = static_cast<std::size_t>(i) % servers_;
      const std::string uri = standins_[server]->uri();
      auto client = mongo::Client::create(uri, {.work = work_});
      if (!client) return false;
      Connection c{"c" + std::to_string(i), server,
                   std::make_shared<monitor::PerfMonitor>(monitor::MonitorSettings{kInterval, false})};
      state_.connections.with_write([&](auto& map) {
        map.emplace(c.id, state::ConnectionEntry{c.id, SecretString(uri), *client});
      });
      state_.monitors.with([&](auto& map) { map.emplace(c.id, c.monitor); });
      monitor::start_perf_sampler(events_, timers_, c.id, monitor::server_group(uri), *client, c.monitor);
      connections_.push_back(std::move(c));
    }
    return true;
  }

  // Starts a capture on each of the first kCaptures connections (every
  // server has some); their ends (epoch ms).
  std::map<std::string, std::int64_t> start_captures(std::uint64_t seconds) {
    std::map<std::string, std::int64_t> until;
    for (int i = 0; i < kCaptures; ++i) {
      const Connection& c = connections_[static_cast<std::size_t>(i)];
      auto started = analysis::pattern_capture_start(state_, c.id, seconds, 0.5, *journal_, timers_);
      if (!started) {
        std::fprintf(stderr, "capture %s: %s\n", c.id.c_str(), started.error().to_text().c_str());
        continue;
      }
      until.emplace(c.id, started->until_ms);
    }
    return until;
  }

  void report_ticks(SteadyTime from, SteadyTime to) {
    std::vector<double> gaps;
    int late = 0;
    std::lock_guard lock(mutex_);
    for (const Connection& c : connections_) {
      if (frozen(c.server)) continue;
      SteadyTime last = from;
      double longest = 0;
      for (SteadyTime at : ticks_[c.id]) {
        if (at <= from || at > to) continue;
        gaps.push_back(ms_of(at - last));
        longest = std::max(longest, gaps.back());
        last = at;
      }
      gaps.push_back(ms_of(to - last));
      longest = std::max(longest, gaps.back());
      if (longest > 2 * static_cast<double>(kInterval.count())) ++late;
    }
    std::printf(
        "  healthy monitors' tick gaps: median %.0f ms, p99 %.0f ms, longest %.0f ms; %d of %d over %lld ms\n",
        at_fraction(gaps, 0.5), at_fraction(gaps, 0.99), at_fraction(gaps, 1.0), late,
        static_cast<int>(std::ranges::count_if(connections_, [&](const Connection& c) { return !frozen(c.server); })),
        2 * static_cast<long long>(kInterval.count()));
  }

  // Waits until `deadline` for the healthy captures of `until` to end, and
  // prints how far past their time they ended.
  void report_capture_ends(const std::map<std::string, std::int64_t>& until, SteadyTime deadline) {
    std::map<std::string, std::int64_t> ended;
    std::size_t healthy = 0;
    for (const auto& [id, at] : until) healthy += frozen(server_of(id)) ? 0 : 1;
    while (ended.size() < healthy && std::chrono::steady_clock::now() < deadline) {
      for (const auto& [id, at] : until) {
        if (frozen(server_of(id)) || ended.contains(id)) continue;
        if (!monitor_of(id).capture_active()) ended.emplace(id, real_clock()->epoch_ms());
      }
      std::this_thread::sleep_for(10ms);
    }
    std::vector<double> delays;
    delays.reserve(ended.size());
    for (const auto& [id, at] : ended) delays.push_back(static_cast<double>(at - until.at(id)));
    std::printf("  healthy captures' end past their time: median %.0f ms, longest %.0f ms; %zu of %zu not ended\n",
                at_fraction(delays, 0.5), at_fraction(delays, 1.0), healthy - ended.size(), healthy);
  }

  // How long the frozen servers take to have their settings back.
  void report_frozen_back(SteadyTime thawed) {
    const auto deadline = thawed + 60s;
    auto all_back = [&] {
      for (std::size_t s = 0; s < servers_ / 4; ++s) {
        if (standins_[s]->profiler_slowms() != 100) return false;
      }
      return true;
    };
    while (!all_back() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    std::printf("  frozen servers back after the thaw: %s %.0f ms\n", all_back() ? "all in" : "NOT all in",
                ms_of(std::chrono::steady_clock::now() - thawed));
  }

  void report_exit() {
    const auto until = start_captures(600);
    freeze(true);
    std::this_thread::sleep_for(1s);
    const auto began = std::chrono::steady_clock::now();
    analysis::restore_captures_at_exit(state_, *real_clock());
    const double took = ms_of(std::chrono::steady_clock::now() - began);
    std::size_t back = 0;
    std::size_t healthy = 0;
    for (std::size_t s = servers_ / 4; s < servers_; ++s) {
      ++healthy;
      if (standins_[s]->profiler_slowms() == 100) ++back;
    }
    std::printf("  exit with %zu captures, a quarter frozen: %.0f ms, %zu of %zu healthy servers back\n", until.size(),
                took, back, healthy);
    freeze(false);
  }

 private:
  std::size_t server_of(const std::string& id) const {
    return static_cast<std::size_t>(std::stoi(id.substr(1))) % servers_;
  }
  monitor::PerfMonitor& monitor_of(const std::string& id) {
    return *connections_[static_cast<std::size_t>(std::stoi(id.substr(1)))].monitor;
  }

  std::size_t servers_;
  std::vector<std::unique_ptr<standin::StandIn>> standins_;
  state::AppState state_;
  std::shared_ptr<WorkShares> work_ = std::make_shared<WorkShares>();
  std::shared_ptr<TimerQueue> timers_ = std::make_shared<TimerQueue>(real_clock(), "mg-bench-timers");
  std::shared_ptr<ipc::EventSink> events_ = std::make_shared<ipc::EventSink>();
  std::filesystem::path data_ =
      std::filesystem::temp_directory_path() / ("mg-frozen-bench-" + std::to_string(::getpid()));
  std::shared_ptr<monitor::CaptureJournal> journal_;
  std::vector<Connection> connections_;
  std::mutex mutex_;
  std::map<std::string, std::vector<SteadyTime>> ticks_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* upstream = std::getenv("MOSSGATE_TEST_URI");
  if (upstream == nullptr) {
    std::fprintf(stderr, "frozen_servers_bench: set MOSSGATE_TEST_URI (scripts/test-server start)\n");
    return 2;
  }
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(static_cast<std::size_t>(std::strtoul(argv[i], nullptr, 10)));
  if (counts.empty()) counts = {8, 40};
  for (std::size_t servers : counts) {
    if (servers < 4) {
      std::fprintf(stderr, "frozen_servers_bench: at least 4 servers\n");
      return 2;
    }
    std::printf("%d monitors, %d captures on %zu servers, %zu frozen:\n", kMonitors, kCaptures, servers, servers / 4);
    Run run(upstream, servers);
    if (!run.ready() || !run.open_monitors()) {
      std::fprintf(stderr, "frozen_servers_bench: the stand-ins or clients could not start\n");
      return 1;
    }
    const auto until = run.start_captures(kCaptureSeconds);
    std::this_thread::sleep_for(kWarmUp);
    run.freeze(true);
    const auto frozen_at = std::chrono::steady_clock::now();
    run.report_capture_ends(until, frozen_at + kFrozenFor);
    std::this_thread::sleep_until(frozen_at + kFrozenFor);
    run.report_ticks(frozen_at, frozen_at + kFrozenFor);
    run.freeze(false);
    run.report_frozen_back(std::chrono::steady_clock::now());
    run.report_exit();
  }
  return 0;
}
