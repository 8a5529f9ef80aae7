// The MCP endpoint under hostile local clients, with the application as
// start-up builds it behind the endpoint.
//
//   bench/mcp/mcp_hostile_bench [seconds]     (default 20)
//
// Scenarios:
//   locked   56 connections without the token announce a 60,000-byte body
//            and never send it, 8 calls of an agent wait for the user's
//            approval; then the agent pings every 250 ms for `seconds`.
//            Printed: pings made and answered.
//   batch    one request of 20,000 "tools/list" messages (about 1.1 MB).
//            Printed: the status, the bytes of the answer, and the process's
//            peak memory before and after.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

#include "bench_endpoint.hpp"
#include "net/raw_socket.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = mg::Json;
using mg::testing::RawSocket;

// The process's peak resident memory (VmHWM) in MiB.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

std::string request(int port, const std::string& token, const std::string& body) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  mg::bench::BenchEndpoint bench("mg-mcp-hostile");
  bench.ai().settings.with([](mg::ai::Settings& s) { s.approval = mg::ai::ApprovalMode::ask; });
  const int port = bench.port();
  const std::string token = bench.token();

  {
    std::vector<RawSocket> held;
    for (int i = 0; i < 56; ++i) {
      held.emplace_back(port);
      held.back().send_all("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nContent-Length: 60000\r\n\r\n");
    }
    for (int i = 0; i < 8; ++i) {
      held.emplace_back(port);
      std::string call = Json{{"jsonrpc", "2.0"},
                              {"id", i},
                              {"method", "tools/call"},
                              {"params", {{"name", "insert_documents"}, {"arguments", {{"documents", "[{a: 1}]"}}}}}}
                             .dump();
      held.back().send_all(request(port, token, call));
    }
    std::this_thread::sleep_for(500ms);
    int made = 0;
    int answered = 0;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      RawSocket socket(port);
      ++made;
      if (socket.ok() && socket.send_all(request(port, token, R"({"jsonrpc":"2.0","id":1,"method":"ping"})")) &&
          mg::testing::status_of(socket.read_response(10s)) == 200) {
        ++answered;
      }
      std::this_thread::sleep_for(250ms);
    }
    std::printf("locked  pings %d  answered %d\n", made, answered);
    std::fflush(stdout);
    // The waiting calls are refused as the endpoint stops.
  }

  {
    std::string batch = "[";
    for (int i = 0; i < 20000; ++i) {
      if (i > 0) batch += ",";
      batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/list"})";
    }
    batch += "]";
    double before = peak_mib();
    RawSocket socket(port);
    std::optional<std::string> raw;
    if (socket.ok() && socket.send_all(request(port, token, batch))) raw = socket.read_response(120s);
    std::printf("batch   request %zu bytes  status %d  answer %zu bytes  peak memory %.0f MiB before, %.0f MiB after\n",
                batch.size(), mg::testing::status_of(raw), mg::testing::body_of(raw).size(), before, peak_mib());
  }
  return 0;
}
