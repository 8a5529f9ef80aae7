// What a page's socket on the loopback host holds, and for how long: the
// answers it has not read, bounded by bytes and time, and the pages
// themselves, bounded in number without shutting out the user's own.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <unistd.h>
#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "host/desktop_shell.hpp"
#include "host/http_door.hpp"
#include "host/page_socket.hpp"
#include "host/platform_commands.hpp"
#include "ipc/json_text.hpp"
#include "net/raw_socket.hpp"
#include "net/socket_frames.hpp"
#include "platform/env.hpp"
#include "testing.hpp"

namespace mg::host {
namespace {

using Json = mg::Json;
using ipc::Invocation;
using ipc::Reply;
using mg::testing::PageSocket;
using mg::testing::RawSocket;
using namespace std::chrono_literals;

// The size of one "big" answer, about what a find of large documents sends.
constexpr std::size_t kBigAnswer = std::size_t{4} << 20;
// What the door keeps queued for a page at most (its kSocketQueueBytes).
constexpr std::size_t kQueueBytes = std::size_t{64} << 20;

// The process's resident memory now, in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

const AssetTable& no_assets() {
  static const AssetTable table({}, {}, {});
  return table;
}

class PageSocketBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto table = std::make_shared<ipc::CommandTable>();
    register_platform_commands(*table, "0.2.2");
    using ipc::command, ipc::Mode, ipc::NoArgs;
    table->add(command<NoArgs, Json>("big", Mode::task, [this](Invocation&) -> Reply {
      Json reply = Json::object();
      reply["docs"] = ipc::raw_json(std::vector<std::string>{"[\"" + std::string(kBigAnswer, 'd') + "\"]"});
      ++answered_;
      return reply;
    }));
    table->add(command<NoArgs, Json>("quick", Mode::task, [](Invocation&) -> Reply { return Json("quick"); }));
    // A call whose server holds the reply: it runs until its page goes.
    table->add(command<NoArgs, Json>("hold", Mode::task, [](Invocation& in) -> Reply {
      (void)real_clock()->sleep_for(30s, in.cancel());
      return Json("held");
    }));
    auto states = std::make_shared<ipc::StateRegistry>();
    states->manage<DesktopShell>(std::make_shared<TestDesktopShell>(false));
    states->manage(platform::system_env());
    auto dispatcher =
        std::make_shared<ipc::Dispatcher>(table, ipc::AppHandle(states, std::make_shared<ipc::EventSink>()),
                                          ipc::TaskSpawner(), ipc::CallCapacity{.page_running = 8});
    bridge_ = std::make_shared<Bridge>(dispatcher, CommandAccess::builtin());
    auto door = HttpDoor::start(HttpDoor::Options{0, {}, 4, 400ms}, clock_, bridge_, no_assets());
    ASSERT_TRUE(door.has_value()) << door.error().to_text();
    door_ = std::move(*door);
  }
  void TearDown() override {
    if (door_) door_->stop();
  }

  // A page's socket that reads nothing until the test reads it; its kernel
  // takes little for it meanwhile (the door's queue is what is tested).
  std::unique_ptr<RawSocket> raw_page(const std::string& page) {
    auto socket = std::make_unique<RawSocket>(door_->port());
    const int receive_buffer = 256 << 10;
    ::setsockopt(socket->fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    EXPECT_TRUE(socket->send_all(mg::testing::socket_upgrade(door_->port(), door_->token(), page)));
    EXPECT_TRUE(socket->read_head(pending_).starts_with("HTTP/1.1 101"));
    return socket;
  }
  // Whether every one of `calls` was answered within a minute; `meanwhile`
  // runs about once a second as it waits.
  bool all_answered(std::size_t calls, const std::function<void()>& meanwhile = {}) {
    const mg::Share& share = *bridge_->dispatcher().share(CallerKind::page);
    const auto done = [&] { return answered_ >= calls && share.running() == 0 && share.queued() == 0; };
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!mg::testing::wait_until(done, 1s)) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (meanwhile) meanwhile();
    }
    return true;
  }

  std::atomic<std::size_t> answered_{0};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<HttpDoor> door_;
  std::string pending_;
};

// A page that asks for far more than it reads: the answers it has not read
// stay within the queue's bytes (the rest of its calls are answered
// "call.busy", saying why), and the memory with them; a page that never
// reads loses its socket by the write time-out, counted from the oldest
// answer waiting, not from its last write.
// AddressSanitizer's allocator keeps freed blocks aside for a while (its
// quarantine, 256 MiB), so resident memory says nothing of what is held.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocatorKeepsFreedBlocks = true;
#else
constexpr bool kAllocatorKeepsFreedBlocks = false;
#endif

TEST_F(PageSocketBoundsTest, AnswersAPageDoesNotReadAreBoundedAndItsSocketEnds) {
  constexpr std::size_t kCalls = 120;  // 480 MiB of answers
  struct Row {
    const char* name;
    bool reads_at_last;
  };
  for (const Row row : {Row{"reads late", true}, Row{"never reads", false}}) {
    SCOPED_TRACE(row.name);
    answered_ = 0;
    const std::size_t before = resident_bytes();
    auto page = raw_page(std::string("bounds-") + (row.reads_at_last ? "late" : "silent"));
    std::string calls;
    for (std::size_t i = 1; i <= kCalls; ++i) {
      calls += mg::testing::client_frame(0x1, std::to_string(i) + " big\n{}");
    }
    ASSERT_TRUE(page->send_all(calls));
    // The page shows meanwhile that it is alive, as a browser answers the
    // door's pings, reading or not: a loaded machine may take longer than
    // the socket's idle time (real time) to answer all this.
    ASSERT_TRUE(all_answered(kCalls, [&] { (void)page->send_all(mg::testing::client_frame(0xA, "")); }))
        << answered_.load();
    const std::size_t grown = resident_bytes() - std::min(before, resident_bytes());
    if (!kAllocatorKeepsFreedBlocks) {
      EXPECT_LT(grown, kQueueBytes + (std::size_t{160} << 20)) << "resident memory grew by " << (grown >> 20) << " MiB";
    }
    if (!row.reads_at_last) {
      // Nothing was read: the write time-out (15 s on the door's clock) ends it.
      // (Seen from the door: reading would drain the queue.)
      clock_->advance(10s);
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(door_->open_connections(), 1u);
      clock_->advance(6s);
      EXPECT_TRUE(mg::testing::wait_until([&] { return door_->open_connections() == 0; }, 20s))
          << "the socket of a page that reads nothing stays open";
      continue;
    }
    // The page reads everything now: every call has its answer, whole or
    // "call.busy" for those that found the queue full. It shows it is alive
    // as a browser would, which answers the door's pings: a page silent for
    // the socket's idle time (real time) loses its socket, and a slow
    // machine may take that long to read all this.
    std::string buffer = std::move(pending_);
    auto alive_at = std::chrono::steady_clock::now();
    std::size_t whole = 0;
    std::size_t dropped = 0;
    std::set<std::uint64_t> ids;
    while (ids.size() < kCalls) {
      if (auto frame = mg::testing::take_frame(buffer)) {
        if (frame->opcode != 0x1) continue;
        if (frame->payload.starts_with("{\"page\"")) continue;
        // Short answers that waited together come as one array.
        Json message = Json::parse(frame->payload, nullptr, false);
        Json answers = message.is_array() ? std::move(message) : Json::array({std::move(message)});
        for (Json& answer : answers) {
          ASSERT_TRUE(answer.is_object() && answer.contains("reply")) << frame->payload.substr(0, 200);
          ids.insert(answer["reply"].get<std::uint64_t>());
          if (answer["ok"] == true) {
            EXPECT_EQ(answer["value"]["docs"][0].get_ref<const std::string&>().size(), kBigAnswer);
            ++whole;
          } else {
            EXPECT_EQ(answer["error"]["code"], "call.busy") << answer["error"];
            EXPECT_NE(answer["error"]["detail"].get<std::string>().find("dropped"), std::string::npos);
            ++dropped;
          }
        }
        continue;
      }
      if (std::chrono::steady_clock::now() - alive_at > 1s) {
        ASSERT_TRUE(page->send_all(mg::testing::client_frame(0xA, "")));
        alive_at = std::chrono::steady_clock::now();
      }
      std::string more = page->read_some(10s);
      ASSERT_FALSE(more.empty()) << ids.size() << " answers came";
      buffer += more;
      while (buffer.size() < (std::size_t{8} << 20)) {
        std::string next = page->read_some(0ms);
        if (next.empty()) break;
        buffer += next;
      }
    }
    // The queue's bytes, one answer past them, and what the kernel took.
    EXPECT_LE(whole * kBigAnswer, kQueueBytes + kBigAnswer + (std::size_t{16} << 20)) << whole << " whole answers";
    EXPECT_GT(dropped, 0u);
  }
}

// 33 pages on a door that keeps 32: the newcomer always gets its socket,
// and the page that makes room is the one without a call in flight that
// has been idle longest (told why before its socket closes), or, when
// every page has calls in flight, the one idle longest. Another socket
// naming a page's id takes it only with the page's key.
TEST_F(PageSocketBoundsTest, ANewPageAlwaysGetsInAndAPageIsTakenOnlyByItsHolder) {
  constexpr std::size_t kPages = 32;
  std::vector<std::unique_ptr<PageSocket>> pages;
  auto open = [&](const std::string& id, const std::string& query = "") {
    auto page = std::make_unique<PageSocket>(door_->port(), door_->token(), id, query);
    return page;
  };
  for (std::size_t i = 0; i < kPages; ++i) {
    pages.push_back(open("full-page-" + std::to_string(i)));
    ASSERT_TRUE(pages.back()->wait_ready()) << i;
    clock_->advance(10ms);
  }
  // Every page calls, but the fifth's call has been answered: it gives way.
  // Each call is running before the clock moves on, so that the door sees
  // the pages' last calls in the order they were made, however busy the
  // machine.
  const mg::Share& share = *bridge_->dispatcher().share(CallerKind::page);
  std::size_t holding = 0;
  for (std::size_t i = 0; i < kPages; ++i) {
    pages[i]->send_call(i == 4 ? "quick" : "hold", "{}");
    if (i == 4) {
      ASSERT_TRUE(pages[i]->answered(1) || !pages[i]->answer(1).is_null());
    } else {
      ++holding;
      ASSERT_TRUE(mg::testing::wait_until([&] { return share.running() == holding; })) << i;
    }
    clock_->advance(10ms);
  }
  ASSERT_EQ(share.running(), kPages - 1);
  auto newcomer = open("new-page-33");
  ASSERT_TRUE(newcomer->wait_ready()) << newcomer->status();
  EXPECT_TRUE(pages[4]->wait_ended());
  EXPECT_EQ(pages[4]->ended_note(), "tooManyPages");
  for (std::size_t i = 0; i < kPages; ++i) {
    if (i != 4) {
      EXPECT_TRUE(pages[i]->ended_note().is_null()) << i;
    }
  }
  // Every page now has a call in flight: the one idle longest (the first)
  // makes room, and its calls end with it.
  newcomer->send_call("hold", "{}");
  ASSERT_TRUE(mg::testing::wait_until([&] { return share.running() == kPages; })) << share.running();
  auto another = open("new-page-34");
  ASSERT_TRUE(another->wait_ready()) << another->status();
  EXPECT_TRUE(pages[0]->wait_ended());
  EXPECT_EQ(pages[0]->ended_note(), "tooManyPages");
  EXPECT_TRUE(mg::testing::wait_until([&] { return share.running() == kPages - 1; })) << share.running();

  // A socket naming a live page's id: refused without its key, and the
  // page keeps its socket and its calls; with the key, it takes the page.
  const std::string key = pages[1]->hello()["key"].get<std::string>();
  for (const std::string& query : {std::string(), "&key=" + std::string(64, 'f')}) {
    PageSocket intruder(door_->port(), door_->token(), "full-page-1", query);
    EXPECT_EQ(intruder.status(), 409) << query;
  }
  EXPECT_TRUE(mg::testing::wait_until([&] { return share.running() == kPages - 1; }));
  EXPECT_FALSE(pages[1]->answered(1));
  auto again = open("full-page-1", "&key=" + key);
  ASSERT_TRUE(again->wait_ready()) << again->status();
  EXPECT_EQ(again->hello()["fresh"], false);
  EXPECT_TRUE(pages[1]->wait_ended());
  EXPECT_TRUE(pages[1]->ended_note().is_null());
}

}  // namespace
}  // namespace mg::host
