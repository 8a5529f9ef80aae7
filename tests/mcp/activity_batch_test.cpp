#include "mcp/activity_batch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/clock.hpp"
#include "core/executor.hpp"
#include "core/timer_queue.hpp"

#include "ipc/event_sink.hpp"
#include "ipc/recording_page.hpp"
#include "ipc/state_registry.hpp"
#include "testing.hpp"

namespace mg::mcp {
namespace {

ai::ToolItem item(std::size_t n) {
  return {"mcp-" + std::to_string(n), "list_connections", "", ai::ToolStatus::done, std::nullopt, ai::ToolSource::mcp};
}

// Calls that end faster than their states are shown keep at most
// kMostWaiting states: the oldest are passed over, the rest are shown once
// each and in order. (An application without a timer queue or work shares
// shows at once, on the caller's thread.)
TEST(ActivityBatch, KeepsAtMostItsBoundOfStatesAndShowsTheLatestInOrder) {
  ipc::AppHandle app(std::make_shared<ipc::StateRegistry>(), std::make_shared<ipc::EventSink>());
  auto page = std::make_shared<testing::RecordingPage>();
  app.events().listen("agent-activity", page, 1);
  auto batch = std::make_shared<ActivityBatch>();
  constexpr std::size_t kExtra = 10;
  for (std::size_t n = 0; n < ActivityBatch::kMostWaiting + kExtra; ++n) batch->add(app, item(n));
  EXPECT_EQ(batch->passed_over(), kExtra);
  batch->schedule(app);
  const auto shown = page->messages();
  ASSERT_EQ(shown.size(), ActivityBatch::kMostWaiting);
  EXPECT_EQ(shown.front().second["payload"]["item"]["id"], "mcp-" + std::to_string(kExtra));
  EXPECT_EQ(shown.back().second["payload"]["item"]["id"],
            "mcp-" + std::to_string(ActivityBatch::kMostWaiting + kExtra - 1));
  // Nothing waits: a later state is shown on its own.
  batch->add(app, item(0));
  batch->schedule(app);
  EXPECT_EQ(page->messages().size(), ActivityBatch::kMostWaiting + 1);
  // A free call's state comes without an id and gets one where it is shown.
  ai::ToolItem unnamed = item(0);
  unnamed.id.clear();
  batch->add(app, unnamed);
  batch->schedule(app);
  ASSERT_EQ(page->messages().size(), ActivityBatch::kMostWaiting + 2);
  const std::string id = page->messages().back().second["payload"]["item"]["id"].get<std::string>();
  EXPECT_TRUE(id.starts_with("mcp-") && id.size() == 40) << id;
}

// With the program's timers and work shares, calls that end in a burst
// while showings go on: every state is shown once and in order, though a
// showing task shows at most kShowAtOnce and leaves the rest it has taken
// to the next.
TEST(ActivityBatch, ShowsABurstOnceAndInOrderAcrossTasks) {
  auto states = std::make_shared<ipc::StateRegistry>();
  states->manage(std::make_shared<TimerQueue>(real_clock(), "mg-test-timers"));
  auto work = std::make_shared<WorkShares>();
  states->manage(work);
  ipc::AppHandle app(states, std::make_shared<ipc::EventSink>());
  auto page = std::make_shared<testing::RecordingPage>();
  app.events().listen("agent-activity", page, 1);
  auto batch = std::make_shared<ActivityBatch>();
  constexpr std::size_t kCalls = 5 * ActivityBatch::kShowAtOnce + 7;
  for (std::size_t n = 0; n < kCalls; ++n) {
    batch->add(app, item(n));
    batch->schedule(app);
  }
  EXPECT_TRUE(mg::testing::wait_until([&] { return page->messages().size() >= kCalls; }, std::chrono::seconds(60)))
      << page->messages().size();
  const auto shown = page->messages();
  ASSERT_EQ(shown.size(), kCalls);
  for (std::size_t n = 0; n < kCalls; ++n) {
    ASSERT_EQ(shown[n].second["payload"]["item"]["id"], "mcp-" + std::to_string(n)) << n;
  }
  EXPECT_EQ(batch->passed_over(), 0u);
  work->shutdown();
}

}  // namespace
}  // namespace mg::mcp
