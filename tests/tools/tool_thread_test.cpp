// The tools' own threads: a tool for which the system makes no thread says
// so ("noThread"), as a call refused a thread does at the doors, and one
// connection's waiting tools never hold another connection's place.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "ai/tool_catalogue.hpp"
#include "ipc/app_handle.hpp"
#include "mongo/client.hpp"
#include "testing.hpp"
#include "thread_cap.hpp"
#include "tools/database_tools.hpp"

namespace mg::tools {
namespace {

TEST(ToolThreads, AToolThatGetsNoThreadSaysSo) {
  if (!mg::testing::can_cap_threads()) GTEST_SKIP() << "only root can run a process as a user of its own";
  // Exit statuses: 0 the tool said "noThread", 2 it said something else,
  // 3 the client could not be made.
  std::shared_ptr<mongo::Client> client;
  const int status = mg::testing::status_with_one_thread(
      [&] {
        auto made = mongo::Client::create("mongodb://127.0.0.1:1/");
        if (!made) return 3;
        client = *made;
        return 0;
      },
      [&] {
        auto tools = make_database_tools(std::make_shared<ToolWork>());
        const ipc::AppHandle app{std::make_shared<ipc::StateRegistry>(), std::make_shared<ipc::EventSink>()};
        auto out = tools->execute("list_databases", mg::Json::object(), client, ai::ToolTarget{"c", {}, {}}, app, {});
        return !out && out.error().code() == "noThread" ? 0 : 2;
      });
  EXPECT_EQ(status, 0);
}

// Tools waiting on a server that stopped answering hold that connection's
// places only: with every place of the share taken by one connection's
// calls (and more of them queued), a call on another connection runs at
// once.
TEST(ToolThreads, OneConnectionsWaitingToolsNeverHoldAnothersPlace) {
  ToolWork work;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<std::size_t> waiting{0};
  for (std::size_t i = 0; i < kToolWorkThreads + 4; ++i) {
    ASSERT_EQ(work.run(CancelToken(), "frozen",
                       [&] {
                         ++waiting;
                         released.wait();
                       }),
              std::nullopt);
  }
  ASSERT_TRUE(mg::testing::wait_until([&] { return waiting == kToolWorkThreads; }));
  std::promise<void> ran;
  ASSERT_EQ(work.run(CancelToken(), "healthy", [&] { ran.set_value(); }), std::nullopt);
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a healthy connection's tool waited behind a frozen one's";
  release.set_value();
  EXPECT_TRUE(work.stop(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace mg::tools
