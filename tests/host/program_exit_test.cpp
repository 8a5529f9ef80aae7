// The program's exit with a page that reads its socket slowly while 64 of
// its calls are in flight: the exit stays clean (status 0) and within its
// bound, whatever the page's socket still holds.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "net/raw_socket.hpp"
#include "net/socket_frames.hpp"
#include "serve_process.hpp"
#include "testing.hpp"

namespace mg::host {
namespace {

using namespace std::chrono_literals;

// The exit's own bound (the watchdog's grace) and room for a loaded machine.
constexpr auto kExitBound = 3s + 5s;

TEST(ProgramExit, ASlowPageWith64CallsInFlightEndsCleanly) {
  mg::testing::TempDir dir;
  mg::bench::ServeProcess program(MG_MOSSGATE_BIN, dir.path());
  ASSERT_GT(program.port(), 0);
  mg::testing::RawSocket page(program.port());
  const int receive_buffer = 16 << 10;
  ::setsockopt(page.fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  ASSERT_TRUE(page.send_all(mg::testing::socket_upgrade(program.port(), program.token(), "slow-page-exit")));
  std::string rest;
  ASSERT_TRUE(page.read_head(rest).starts_with("HTTP/1.1 101"));
  // 32 calls that wait for a server that is not there, and 32 whose
  // answers (half a megabyte each) pile up behind the slow reader.
  std::string calls;
  const std::string pipeline = R"([{\"$match\":{\"a\":\")" + std::string(512 << 10, 'x') + R"(\"}}])";
  for (int i = 1; i <= 64; ++i) {
    calls += mg::testing::client_frame(
        0x1, i <= 32
                 ? std::to_string(i) + " connect\n{\"uri\": \"mongodb://127.0.0.1:9/?serverSelectionTimeoutMS=20000\"}"
                 : std::to_string(i) + " parse_pipeline_stages\n{\"pipeline\": \"" + pipeline + "\"}");
  }
  ASSERT_TRUE(page.send_all(calls));
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char buffer[4096];
    while (reading) {
      if (::recv(page.fd(), buffer, sizeof buffer, MSG_DONTWAIT) == 0) break;
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(1s);
  const int status = program.end(SIGTERM, kExitBound);
  reading = false;
  reader.join();
  ASSERT_NE(status, -1) << "the program did not end within its bound";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace mg::host
