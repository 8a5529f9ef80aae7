// A program that starts a server clean-up and exits at once, for the test
// of what the exit waits for: prints "exiting" as main returns, then, from
// a handler that runs after the exit's wait for left work, "left N" (the
// threads handed over that were still running).
//
//   left_work_exit URI

#include <cstdio>
#include <cstdlib>

#include "mongo/client.hpp"
#include "transfer/namespace_fence.hpp"
#include "transfer/server_cleanup.hpp"

namespace {

void report_left() {
  std::printf("left %zu\n", mg::transfer::left_threads());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: left_work_exit URI\n");
    return 2;
  }
  // Registered before the first hand-over: runs after the exit's wait.
  std::atexit(report_left);
  auto client = mg::mongo::Client::create(argv[1]);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().to_text().c_str());
    return 1;
  }
  // A cursor to kill: the clean-up sends killCursors at once.
  mg::transfer::clean_up_on_server(*client, "exitdb", "items", 4242, 0);
  std::printf("exiting\n");
  std::fflush(stdout);
  return 0;
}
