// Terminal throughput: a child writes 50 MB to its terminal, and the bytes
// travel through a session (reader thread, UTF-8 decoding, "output" events,
// the "onEvent" channel) to the interface's stream, serialised as the
// loopback host writes it. Beside it, `cat` of the same file into a pseudo
// terminal read by a plain loop: the ceiling of the terminal itself.
//
//   bench/terminal/terminal_bench [--benchmark_repetitions=N]
//
// Reported: bytes per second of the file (the terminal adds a carriage
// return to every line on the way). Goal: the session reaches at least 0.8
// of the plain loop.

#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "core/clock.hpp"
#include "core/json.hpp"

#include "ipc/channel.hpp"
#include "ipc/json_text.hpp"
#include "ipc/page.hpp"
#include "terminal/session.hpp"
#include "terminal/shell_state.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFileBytes = 50u << 20;

// A 50 MB text file of mongosh-like output lines, and a stand-in for
// mongosh that prints it.
struct Fixture {
  fs::path dir;
  fs::path file;
  fs::path exe;
  Fixture() {
    dir = fs::temp_directory_path() / ("mg-terminal-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    file = dir / "output.txt";
    std::ofstream out(file, std::ios::binary);
    std::string line = "{ _id: ObjectId('65a1b2c3d4e5f60718293a4b'), name: 'caf\xC3\xA9', qty: 12345, ok: true }\n";
    for (std::size_t written = 0; written < kFileBytes; written += line.size()) out << line;
    out.close();
    exe = dir / "mongosh";
    std::ofstream script(exe, std::ios::binary);
    script << "#!/bin/sh\nexec cat '" << file.string() << "'\n";
    script.close();
    ::chmod(exe.c_str(), 0755);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::uint64_t size() const { return fs::file_size(file); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// forkpty and a blocking read() loop, nothing else.
void BM_CatIntoPtyPlainLoop(benchmark::State& state) {
  std::array<char, 16384> buffer{};
  const std::string file = fixture().file.string();
  for (auto _ : state) {
    int master = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
      state.SkipWithError("forkpty failed");
      return;
    }
    if (pid == 0) {
      ::execl("/bin/cat", "cat", file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::uint64_t got = 0;
    for (;;) {
      ssize_t n = ::read(master, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EIO once cat has closed the terminal
      got += static_cast<std::uint64_t>(n);
    }
    benchmark::DoNotOptimize(got);
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().size()));
}

// The interface's end of the loopback host: each message wrapped in its
// envelope and written as a server-sent event, as the host does.
class StreamPage : public mg::ipc::Page {
 public:
  void deliver(std::uint64_t callback, const mg::Json& payload) override {
    mg::Json envelope;
    envelope["callback"] = callback;
    envelope["payload"] = payload;
    std::string text = "data: " + mg::ipc::json_text(envelope) + "\n\n";
    std::lock_guard lock(mutex_);
    bytes_ += text.size();
    if (payload.contains("message") && !mg::ipc::is_raw_json(payload["message"]) &&
        payload["message"]["kind"] == "closed") {
      closed_ = true;
      wake_.notify_all();
    }
  }
  void wait_closed() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return closed_; });
  }
  std::uint64_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool closed_ = false;
  std::uint64_t bytes_ = 0;
};

void BM_SessionToInterfaceStream(benchmark::State& state) {
  auto spawner = mg::platform::make_pty_spawner();
  std::uint64_t stream_bytes = 0;
  for (auto _ : state) {
    auto shells = std::make_shared<mg::terminal::ShellState>();
    auto page = std::make_shared<StreamPage>();
    mg::ipc::Channel channel(page, 1);
    mg::terminal::SpawnOptions options;
    options.close_delay = std::chrono::milliseconds(0);
    options.clock = mg::real_clock();
    auto session = mg::terminal::spawn_pty_session(*spawner, shells->threads(), fixture().exe,
                                                   {"mongodb://127.0.0.1:1/", std::nullopt, std::nullopt, {}}, 80, 24,
                                                   mg::terminal::channel_event_callback(shells, "s", channel), options);
    if (!session) {
      state.SkipWithError("the session could not be started");
      return;
    }
    shells->insert("s", std::move(*session));
    page->wait_closed();
    stream_bytes = page->bytes();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().size()));
  state.counters["stream_bytes"] = static_cast<double>(stream_bytes);
}

void BM_SessionNoStream(benchmark::State& state) {
  auto spawner = mg::platform::make_pty_spawner();
  mg::ThreadSet threads;
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    mg::terminal::SpawnOptions options;
    options.close_delay = std::chrono::milliseconds(0);
    options.clock = mg::real_clock();
    auto session = mg::terminal::spawn_pty_session(
        *spawner, threads, fixture().exe, {"mongodb://127.0.0.1:1/", std::nullopt, std::nullopt, {}}, 80, 24,
        [&](mg::terminal::ShellEvent&& e) {
          if (e.kind == mg::terminal::ShellEvent::Kind::closed) {
            std::lock_guard lock(m);
            closed = true;
            cv.notify_all();
          }
          return true;
        },
        options);
    if (!session) {
      state.SkipWithError("the session could not be started");
      return;
    }
    (*session)->mark_registered();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return closed; });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().size()));
}
BENCHMARK(BM_SessionNoStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatIntoPtyPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionToInterfaceStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
