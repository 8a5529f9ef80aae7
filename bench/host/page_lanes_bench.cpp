// How long a page's quick call waits while other pages send large messages
// on the loopback host (the goal: at most 50 ms, whatever the others send).
//
//   page_lanes_bench [MIB] [HEAVY_PAGES] [ROUNDS]   (default: 200 1 3)
//
// A door over a quick command runs in this process. HEAVY_PAGES pages each
// send ROUNDS messages of MIB MiB (a call whose arguments carry one long
// text) one after another, as fast as the socket takes them; meanwhile one
// more page makes quick calls one at a time on its own socket. It prints,
// for the quick calls made while the large messages were on their way, how
// many there were, their median, 99th percentile and longest round trip.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/desktop_shell.hpp"
#include "host/http_door.hpp"
#include "host/platform_commands.hpp"
#include "net/raw_socket.hpp"
#include "net/socket_frames.hpp"
#include "platform/env.hpp"

namespace {

using namespace std::chrono_literals;
using mg::testing::RawSocket;
using SteadyClock = std::chrono::steady_clock;

// A page's socket, its handshake done; what came after the head is kept.
struct Page {
  std::unique_ptr<RawSocket> socket;
  std::string buffer;
};

Page open_page(const mg::host::HttpDoor& door, const std::string& id) {
  Page page{std::make_unique<RawSocket>(door.port()), {}};
  (void)page.socket->send_all(mg::testing::socket_upgrade(door.port(), door.token(), id));
  (void)page.socket->read_head(page.buffer);
  return page;
}

// Reads frames until the answer to call `id` has come; false when the
// socket ends first. Pings are answered.
bool await_answer(Page& page, std::uint64_t id) {
  const std::string mark = "{\"reply\":" + std::to_string(id) + ",";
  for (;;) {
    while (auto frame = mg::testing::take_frame(page.buffer)) {
      if (frame->opcode == 0x9) (void)page.socket->send_all(mg::testing::client_frame(0xA, frame->payload));
      if (frame->opcode == 0x8) return false;
      // An answer comes alone or in a batch of messages that waited together.
      if (frame->opcode == 0x1 &&
          (frame->payload.starts_with(mark) ||
           (frame->payload.starts_with("[") && frame->payload.find(mark) != std::string::npos))) {
        return true;
      }
    }
    std::string more = page.socket->read_some(30s);
    if (more.empty()) return false;
    page.buffer += more;
  }
}

const mg::host::AssetTable& no_assets() {
  static const mg::host::AssetTable table({}, {}, {});
  return table;
}

double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int heavy_pages = argc > 2 ? std::atoi(argv[2]) : 1;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

  auto table = std::make_shared<mg::ipc::CommandTable>();
  mg::host::register_platform_commands(*table, "0.0.0");
  using mg::ipc::command, mg::ipc::Mode, mg::ipc::NoArgs;
  table->add(command<NoArgs, mg::Json>("quick", Mode::task,
                                       [](mg::ipc::Invocation&) -> mg::ipc::Reply { return mg::Json("quick"); }));
  auto states = std::make_shared<mg::ipc::StateRegistry>();
  states->manage<mg::host::DesktopShell>(std::make_shared<mg::host::TestDesktopShell>(false));
  states->manage(mg::platform::system_env());
  auto dispatcher =
      std::make_shared<mg::ipc::Dispatcher>(table, mg::ipc::AppHandle(states, std::make_shared<mg::ipc::EventSink>()));
  auto bridge = std::make_shared<mg::host::Bridge>(dispatcher, mg::host::CommandAccess::builtin());
  auto door = mg::host::HttpDoor::start(mg::host::HttpDoor::Options{}, mg::real_clock(), bridge, no_assets());
  if (!door) {
    std::fprintf(stderr, "the door did not start: %s\n", door.error().to_text().c_str());
    return 1;
  }

  // Each large message: a call whose one argument is a long text.
  const std::string prefix = "1 quick\n{\"text\":\"";
  std::string text = prefix + std::string(mib << 20, 'x') + "\"}";
  const std::string frame = mg::testing::client_frame(0x1, text);
  text = std::string();

  std::atomic<int> sending{heavy_pages};
  std::vector<std::thread> heavy;
  heavy.reserve(static_cast<std::size_t>(heavy_pages));
  for (int p = 0; p < heavy_pages; ++p) {
    heavy.emplace_back([&, p] {
      Page page = open_page(**door, "heavy-page-" + std::to_string(p));
      for (int r = 0; r < rounds; ++r) {
        if (!page.socket->send_all(frame) || !await_answer(page, 1)) {
          std::fprintf(stderr, "a heavy page lost its socket\n");
          break;
        }
      }
      --sending;
    });
  }

  Page light = open_page(**door, "light-page-0");
  std::vector<double> waits;
  std::uint64_t id = 0;
  // A few quick calls first, so that the large messages are on their way.
  while (sending.load() > 0) {
    ++id;
    const auto began = SteadyClock::now();
    if (!light.socket->send_all(mg::testing::client_frame(0x1, std::to_string(id) + " quick\n{}")) ||
        !await_answer(light, id)) {
      std::fprintf(stderr, "the quick page lost its socket\n");
      break;
    }
    waits.push_back(ms(SteadyClock::now() - began));
    std::this_thread::sleep_for(2ms);
  }
  for (auto& thread : heavy) thread.join();
  (*door)->stop();
  if (waits.empty()) {
    std::fprintf(stderr, "no quick call was made\n");
    return 1;
  }
  std::sort(waits.begin(), waits.end());
  const auto at = [&](double q) {
    return waits[std::min(waits.size() - 1, static_cast<std::size_t>(q * waits.size()))];
  };
  std::printf(
      "%d page(s) sending %d message(s) of %zu MiB: %zu quick calls, median %.2f ms, p99 %.2f ms, max %.2f ms\n",
      heavy_pages, rounds, mib, waits.size(), at(0.5), at(0.99), waits.back());
  return 0;
}
