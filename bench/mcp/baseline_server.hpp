#pragma once
// The yardstick of the MCP load benchmark: the plain C server of
// baseline_server.c (a thread over epoll for each processor, keep-alive), answering with the
// reply the endpoint gives to the benchmark's tools/call. What is left of
// the endpoint's time after this is the cost of its own road.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "baseline_server.h"

namespace mg::bench {

class BaselineServer {
 public:
  // Answers every call with `text` and the error flag `failed`.
  explicit BaselineServer(const std::string& text = "[]", bool failed = false)
      : server_(mg_baseline_start(text.c_str(), failed ? 1 : 0)) {
    if (server_ == nullptr) {
      std::fprintf(stderr, "the baseline server did not start\n");
      std::exit(1);
    }
  }
  ~BaselineServer() { mg_baseline_stop(server_); }
  BaselineServer(const BaselineServer&) = delete;
  BaselineServer& operator=(const BaselineServer&) = delete;

  int port() const { return mg_baseline_port(server_); }

 private:
  mg_baseline_server* server_;
};

}  // namespace mg::bench
