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
  EXPECT_EQ(pages.open("page-0001", std::nullopt, fresh), nullptr);
  EXPECT_EQ(testing::threads_named("mg-door-pages"), 0u);
  refusing.reset();
  auto page = pages.open("page-0001", std::nullopt, fresh);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(fresh);
  EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("mg-door-pages") == 1; }, 20s));
  pages.stop();
  EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("mg-door-pages") == 0; }, 20s));
}

}  // namespace
}  // namespace mg::host
