// The loopback door's pages and the thread that ends those gone for their
// grace: no page is made while the system refuses that thread.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "core/clock.hpp"
#include "host/http_door_pages.hpp"
#include "ipc/event_sink.hpp"
#include "refused_threads.hpp"
#include "testing.hpp"
#include "thread_names.hpp"

namespace mg::host {
namespace {

using namespace std::chrono_literals;

TEST(DoorPagesThreads, NoPageIsMadeWithoutItsReaperAndOneIsOnceItRuns) {
  ipc::EventSink events;
  std::optional<testing::RefusedThreads> refusing(std::in_place, "mg-door-pages");
  DoorPages pages(DoorPages::Options{10s, 4, real_clock()}, events, [](const PageCleanup&) {});
  bool fresh = true;
  bool held = false;
  EXPECT_EQ(pages.open("page-0001", "", std::nullopt, fresh, held), nullptr);
  EXPECT_EQ(testing::threads_named("mg-door-pages"), 0u);
  refusing.reset();
  auto page = pages.open("page-0001", "", std::nullopt, fresh, held);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(fresh);
  EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("mg-door-pages") == 1; }, 20s));
  pages.stop();
  EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("mg-door-pages") == 0; }, 20s));
}

// A page is taken over only with its key (the order in which pages make
// room for newcomers is tested through the door, with real sockets).
TEST(DoorPagesKeys, APageIsTakenOverOnlyWithItsKey) {
  ipc::EventSink events;
  auto clock = std::make_shared<ManualClock>();
  DoorPages pages(DoorPages::Options{10s, 4, clock}, events, [](const PageCleanup&) {});
  bool fresh = false;
  bool held = false;
  auto open = [&](const std::string& id, const std::string& key = "") {
    return pages.open(id, key, std::nullopt, fresh, held);
  };
  auto a = open("page-aaaa");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->key().size(), 64u);
  // Another socket naming the page: refused without the key, or with a
  // wrong one; the page's own key takes it.
  for (const std::string& wrong : {std::string(), std::string(64, '0'), a->key().substr(1)}) {
    EXPECT_EQ(open("page-aaaa", wrong), nullptr) << wrong;
    EXPECT_TRUE(held) << wrong;
  }
  EXPECT_EQ(open("page-aaaa", a->key()), a);
  EXPECT_FALSE(fresh);
  EXPECT_FALSE(held);
  // Each page has a key of its own.
  auto b = open("page-bbbb");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->key(), a->key());
  EXPECT_EQ(open("page-bbbb", a->key()), nullptr);

  pages.stop();
}

}  // namespace
}  // namespace mg::host
