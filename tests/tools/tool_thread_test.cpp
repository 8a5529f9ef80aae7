// A tool for which the system makes no thread says so ("noThread"), as a
// call refused a thread does at the doors, rather than a failure of no
// kind: in a child process that becomes a user of its own with room for
// its one thread only.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mg::tools
