// The loopback host under hostile local clients that hold no token: how long
// one page call takes while they run, and how many threads the host uses.
//
//   bench/net/host_stall_bench [slow_seconds]
//
// Scenarios, each against a fresh host:
//   quiet      page calls with nothing else connected;
//   slow       64 connections each sending one header byte every 3 s, for
//              `slow_seconds` (default 25), while the page calls every 250 ms;
//   idle       500 connections that send nothing, then page calls;
//   slowbody   63 connections each asking for a file with a 60,000-byte
//              body announced and never sent, beside the page's own
//              socket, while the page calls every 250 ms for `slow_seconds`.
// Printed per scenario: calls made, failed calls, median and worst latency,
// and the process's thread count while the scenario ran.

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/desktop_shell.hpp"
#include "host/http_door.hpp"
#include "host/platform_commands.hpp"
#include "net/raw_socket.hpp"
#include "net/socket_frames.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mg::testing::RawSocket;

int thread_count() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
  }
  return n;
}

struct Figures {
  int calls = 0;
  int failed = 0;
  double median_ms = 0;
  double worst_ms = 0;
  int threads = 0;
};

class Host {
 public:
  Host() {
    auto table = std::make_shared<mg::ipc::CommandTable>();
    mg::host::register_platform_commands(*table, "0.0.0");
    auto states = std::make_shared<mg::ipc::StateRegistry>();
    states->manage<mg::host::DesktopShell>(std::make_shared<mg::host::TestDesktopShell>(false));
    auto dispatcher = std::make_shared<mg::ipc::Dispatcher>(
        table, mg::ipc::AppHandle(states, std::make_shared<mg::ipc::EventSink>()));
    auto bridge = std::make_shared<mg::host::Bridge>(dispatcher, mg::host::CommandAccess::builtin());
    static const mg::host::AssetTable empty({}, {}, {});
    auto door = mg::host::HttpDoor::start(mg::host::HttpDoor::Options{}, mg::real_clock(), bridge, empty);
    if (!door) {
      std::fprintf(stderr, "cannot start the host: %s\n", door.error().to_text().c_str());
      std::exit(1);
    }
    door_ = std::move(*door);
  }
  int port() const { return door_->port(); }
  const std::string& token() const { return door_->token(); }

  // One page call; its latency in milliseconds, or a negative number when it failed.
  double call() const {
    auto start = Clock::now();
    auto reply = mg::testing::page_call(port(), token(), "plugin%3Aapp%7Cversion", "{}", 60s);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return mg::testing::status_of(reply) == 200 ? ms : -1;
  }

 private:
  std::unique_ptr<mg::host::HttpDoor> door_;
};

Figures measure(const Host& host, Clock::duration length, Clock::duration every) {
  Figures figures;
  std::vector<double> times;
  auto end = Clock::now() + length;
  do {
    double ms = host.call();
    ++figures.calls;
    if (ms < 0) {
      ++figures.failed;
    } else {
      times.push_back(ms);
    }
    figures.threads = std::max(figures.threads, thread_count());
    std::this_thread::sleep_for(every);
  } while (Clock::now() < end);
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    figures.median_ms = times[times.size() / 2];
    figures.worst_ms = times.back();
  }
  return figures;
}

void print(const char* name, const Figures& f) {
  std::printf("%-8s calls %4d  failed %3d  median %8.2f ms  worst %8.2f ms  threads %d\n", name, f.calls, f.failed,
              f.median_ms, f.worst_ms, f.threads);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int slow_seconds = argc > 1 ? std::atoi(argv[1]) : 25;
  {
    Host host;
    print("quiet", measure(host, 2s, 50ms));
  }
  {
    Host host;
    std::atomic<bool> done{false};
    std::vector<RawSocket> slow;
    slow.reserve(64);
    for (int i = 0; i < 64; ++i) slow.emplace_back(host.port());
    // One byte of a never-ending header per connection every 3 s.
    std::thread drip([&] {
      const std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(10000, 'a');
      std::size_t at = 0;
      while (!done) {
        for (auto& s : slow) {
          if (s.ok() && !s.send_all(std::string_view(head).substr(at % head.size(), 1))) s.close();
        }
        ++at;
        for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(100ms);
      }
    });
    std::this_thread::sleep_for(200ms);
    print("slow", measure(host, std::chrono::seconds(slow_seconds), 250ms));
    done = true;
    drip.join();
  }
  {
    Host host;
    std::vector<RawSocket> slow;
    slow.reserve(63);
    const std::string host_line = "Host: 127.0.0.1:" + std::to_string(host.port()) + "\r\n";
    for (int i = 0; i < 63; ++i) {
      slow.emplace_back(host.port());
      slow.back().send_all("GET /assets/app.js HTTP/1.1\r\n" + host_line + "Content-Length: 60000\r\n\r\n");
    }
    RawSocket stream(host.port());
    stream.send_all(mg::testing::socket_upgrade(host.port(), host.token(), "bench-page"));
    std::this_thread::sleep_for(200ms);
    print("slowbody", measure(host, std::chrono::seconds(slow_seconds), 250ms));
  }
  {
    Host host;
    std::vector<RawSocket> idle;
    idle.reserve(500);
    for (int i = 0; i < 500; ++i) idle.emplace_back(host.port());
    std::this_thread::sleep_for(200ms);
    print("idle", measure(host, 5s, 250ms));
  }
  return 0;
}
