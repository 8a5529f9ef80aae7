// The MCP endpoint under load: `calls` tools/call of `tool` from `clients`
// concurrent agents, each on its own kept-alive connection, with the
// application as start-up builds it behind the endpoint; measured side by
// side with a minimal keep-alive HTTP server that answers the same messages
// with the same reply (baseline_server.hpp), in alternating rounds.
//
//   bench/mcp/mcp_load_bench [calls] [clients] [rounds] [tool] [page]
//       (defaults 1000, 16, 3, list_connections, page)
//
// As users run it, a page of the interface listens to the agents' activity
// through the loopback host meanwhile ("page"; "no-page" measures without).
//
// No connection is open: list_connections answers "[]" at once on the
// endpoint's I/O thread; a free tool that needs a connection (list_databases,
// say) takes the road of the calls that may wait, through the endpoint's
// call threads, and answers that no connection is in focus.
//
// Every reply is checked (status, id, result, no error flag). Printed for
// each round are both servers' median and p99 and the endpoint's p99 as a
// multiple of the baseline's; then for each server the calls made, the
// failures, requests per second, and the median, p99 and worst latency over
// all rounds; last the median of the rounds' multiples, with the lowest and
// highest: on a busy machine one round's p99 says little. The exit status is
// 1 when any call failed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

#include "baseline_server.hpp"
#include "bench_endpoint.hpp"
#include "net/raw_socket.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Json = mg::Json;
using mg::testing::RawSocket;

struct Outcome {
  std::vector<double> latencies_ms;
  int failures = 0;
};

// What every call must be answered.
struct Expected {
  std::string text;
  bool failed = false;
};

Expected expected_for(const std::string& tool) {
  if (tool == "list_connections") return {"[]", false};
  return {"No connection in focus; call list_connections and pass connection_id.", true};
}

bool reply_ok(const std::optional<std::string>& raw, int id, const Expected& expected) {
  if (mg::testing::status_of(raw) != 200) return false;
  Json reply = Json::parse(mg::testing::body_of(raw), nullptr, false);
  if (reply.is_discarded() || reply["id"] != id) return false;
  const Json& result = reply["result"];
  return result.is_object() && result["isError"] == expected.failed && result["content"][0]["text"] == expected.text;
}

struct Run {
  Outcome outcome;
  double seconds = 0;
};

// `calls` calls from `clients` agents against the server on `port`.
Run measure(int port, const std::string& token, int calls, int clients, const std::string& tool) {
  const Expected expected = expected_for(tool);
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream"
                           "\r\nAuthorization: Bearer " +
                           token + "\r\nContent-Length: ";
  std::atomic<int> next{0};
  std::mutex merge;
  Run run;
  auto client = [&] {
    Outcome mine;
    RawSocket socket(port);
    for (int id = next++; id < calls; id = next++) {
      std::string body = Json{{"jsonrpc", "2.0"},
                              {"id", id},
                              {"method", "tools/call"},
                              {"params", Json{{"name", tool}, {"arguments", Json::object()}}}}
                             .dump();
      auto started = Clock::now();
      std::optional<std::string> raw;
      std::string request = head;
      request += std::to_string(body.size());
      request += "\r\n\r\n";
      request += body;
      if (socket.ok() && socket.send_all(request)) {
        raw = socket.read_response(std::chrono::seconds(30));
      }
      mine.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      if (!reply_ok(raw, id, expected)) {
        ++mine.failures;
        socket = RawSocket(port);  // a failed exchange leaves the connection in an unknown state
      }
    }
    std::lock_guard lock(merge);
    run.outcome.failures += mine.failures;
    run.outcome.latencies_ms.insert(run.outcome.latencies_ms.end(), mine.latencies_ms.begin(), mine.latencies_ms.end());
  };
  auto started = Clock::now();
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(clients));
  for (int i = 0; i < clients; ++i) threads.emplace_back(client);
  for (auto& t : threads) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return run;
}

void add(Run& total, Run run) {
  total.outcome.failures += run.outcome.failures;
  total.outcome.latencies_ms.insert(total.outcome.latencies_ms.end(), run.outcome.latencies_ms.begin(),
                                    run.outcome.latencies_ms.end());
  total.seconds += run.seconds;
}

// The `q` quantile of sorted figures.
double quantile(const std::vector<double>& sorted, double q) {
  return sorted.empty()
             ? 0.0
             : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

// Prints one round's figures; the endpoint's p99 over the baseline's.
double report_round(int round, Run base, Run endpoint) {
  auto& b = base.outcome.latencies_ms;
  auto& e = endpoint.outcome.latencies_ms;
  std::sort(b.begin(), b.end());
  std::sort(e.begin(), e.end());
  double ratio = quantile(b, 0.99) > 0 ? quantile(e, 0.99) / quantile(b, 0.99) : 0.0;
  std::printf("round %d: baseline median %.3f p99 %.3f, endpoint median %.3f p99 %.3f, p99 ratio %.2f\n", round,
              quantile(b, 0.5), quantile(b, 0.99), quantile(e, 0.5), quantile(e, 0.99), ratio);
  return ratio;
}

// Prints one server's figures; its p99.
double report(const char* name, Run& run, int clients) {
  auto& l = run.outcome.latencies_ms;
  std::sort(l.begin(), l.end());
  auto at = [&](double q) { return quantile(l, q); };
  std::printf("%s: calls %zu, clients %d, failed %d\n", name, l.size(), clients, run.outcome.failures);
  std::printf("%s: requests per second %.0f\n", name, static_cast<double>(l.size()) / run.seconds);
  std::printf("%s: latency ms: median %.3f, p99 %.3f, worst %.3f\n", name, at(0.5), at(0.99),
              l.empty() ? 0.0 : l.back());
  return at(0.99);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 16;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::string tool = argc > 4 ? argv[4] : "list_connections";
  const std::string page = argc > 5 ? argv[5] : "page";
  if (calls <= 0 || clients <= 0 || rounds <= 0 || (page != "page" && page != "no-page")) {
    std::fprintf(stderr, "usage: mcp_load_bench [calls] [clients] [rounds] [tool] [page|no-page]\n");
    return 2;
  }

  mg::bench::BenchEndpoint bench("mg-mcp-bench");
  std::unique_ptr<mg::bench::ListeningPage> listening;
  if (page == "page") {
    listening = std::make_unique<mg::bench::ListeningPage>(bench.app());
    if (!listening->listening()) {
      std::fprintf(stderr, "the page could not listen to the agents' activity\n");
      return 1;
    }
  }
  const Expected expected = expected_for(tool);
  mg::bench::BaselineServer baseline(expected.text, expected.failed);
  Run endpoint_total;
  Run baseline_total;
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    Run base = measure(baseline.port(), "", calls, clients, tool);
    Run endpoint = measure(bench.port(), bench.token(), calls, clients, tool);
    ratios.push_back(report_round(round + 1, base, endpoint));
    add(baseline_total, std::move(base));
    add(endpoint_total, std::move(endpoint));
  }
  double base_p99 = report("baseline", baseline_total, clients);
  double endpoint_p99 = report("endpoint", endpoint_total, clients);
  std::printf("endpoint p99 / baseline p99: %.2f\n", base_p99 > 0 ? endpoint_p99 / base_p99 : 0.0);
  std::sort(ratios.begin(), ratios.end());
  std::printf("p99 ratio of the rounds: median %.2f, lowest %.2f, highest %.2f\n", quantile(ratios, 0.5),
              ratios.front(), ratios.back());
  if (listening) {
    // What is still on its way to the page arrives meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("the listening page read %zu messages in %zu socket messages\n", listening->messages(),
                listening->socket_messages());
  }
  return endpoint_total.outcome.failures + baseline_total.outcome.failures == 0 ? 0 : 1;
}
