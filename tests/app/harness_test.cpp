// The application harness holds what the application sends to its declared
// surface: a reply to its row's type, an event's payload to the type its
// subsystem declares. A test whose command or event strays fails.

#include "app_harness.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "analysis/patterns_report.hpp"
#include "core/json.hpp"
#include "mongo/client.hpp"
#include "mongo/write_fence.hpp"

#include "ipc/command_table.hpp"
#include "ipc/events.hpp"
#include "tools/database_tools.hpp"

namespace mg::testing {
namespace {

using Json = mg::Json;

// A reply that is an object of numbers, answered by the row's handler as
// `value`.
ipc::Command answering(std::string name, Json value) {
  return ipc::command<ipc::NoArgs, ipc::JsonDocument>(
      std::move(name), ipc::Mode::sync, [value = std::move(value)](ipc::Invocation&) -> ipc::Answer<ipc::JsonDocument> {
        return ipc::JsonDocument{value};
      });
}

TEST(AppHarness, AReplyOutsideItsRowFailsTheTest) {
  AppHarness harness;
  harness.add_command(answering("stray_reply", Json(5)));
  harness.add_command(answering("kept_reply", Json{{"a", 1}}));
  // Through call, and through start as a test that waits itself.
  EXPECT_NONFATAL_FAILURE((void)harness.call("stray_reply", Json::object()),
                          "stray_reply replied outside its declared type: $: expected object, found number");
  EXPECT_NONFATAL_FAILURE((void)harness.start("stray_reply", Json::object()).get(), "stray_reply replied outside");
  // A reply that keeps to its row, a rejection, and a real command's reply
  // pass.
  EXPECT_EQ(harness.ok("kept_reply", Json::object()), (Json{{"a", 1}}));
  EXPECT_FALSE(harness.call("no_such_command", Json::object()).has_value());
  EXPECT_TRUE(harness.call("vault_status", Json::object()).has_value());
}

TEST(AppHarness, AnEventOutsideItsDeclaredPayloadFailsTheTest) {
  AppHarness harness;
  ipc::EventSink& events = harness.app().events();
  struct Case {
    const char* event;
    Json payload;
    const char* fault;
  } cases[] = {
      {"job-progress", Json{{"jobId", 7}, {"processed", 1}, {"total", nullptr}, {"failed", 0}, {"waiting", nullptr}},
       "event job-progress emitted outside its declared payload: $.jobId: expected string"},
      {"job-progress", Json{{"jobId", "j"}, {"processed", 1}, {"failed", 0}, {"waiting", nullptr}}, "$.total: missing"},
      {"capture-left", Json{{"count", 1}, {"more", true}}, "$.more"},
      {"no-such-event", Json::object(), "event no-such-event emitted outside its declared payload: no subsystem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_NONFATAL_FAILURE(events.emit(c.event, c.payload), c.fault);
  }
  // A payload emitted through its type, listened to or not, passes.
  ipc::emit(harness.app(), ipc::JobProgress{"j", 1, std::nullopt, 0, "turn"});
  ipc::emit(harness.app(), ipc::CaptureLeft{2});
}

// The application's Env is closed unless the test opts into the machine's:
// no program starts and no request leaves.
TEST(AppHarness, TheEnvIsClosedUnlessTheMachineIsAskedFor) {
  AppHarness closed;
  const auto run = closed.env->processes->run(platform::ProcessSpec{"/bin/true", {}}, {}, CancelToken());
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, platform::ProcessFailure::spawn);
  AppHarness machine(platform::system_env());
  EXPECT_TRUE(machine.env->processes->run(platform::ProcessSpec{"/bin/true", {}}, {}, CancelToken()).has_value());
}

// Each application has a runtime of its own: the tool work of one is not
// another's, and one that ends stops only its own. A test after it still
// finds its own tool work running calls.
TEST(AppHarness, EachApplicationHasItsOwnRuntime) {
  auto first = std::make_unique<AppHarness>();
  AppHarness second;
  ASSERT_NE(first->runtime(), nullptr);
  ASSERT_NE(second.runtime(), nullptr);
  EXPECT_NE(first->runtime()->tool_work(), second.runtime()->tool_work());
  EXPECT_NE(first->app().state<analysis::ServerIdentities>(), second.app().state<analysis::ServerIdentities>());
  EXPECT_EQ(first->app().state<analysis::ServerIdentities>(), first->runtime()->server_identities());

  // The first ends with a call of its tool work under way: the call is
  // cancelled and waited for.
  std::promise<void> started;
  const CancelToken work;
  std::atomic<bool> saw_cancel{false};
  ASSERT_TRUE(first->runtime()->tool_work()->run(work, [&] {
    started.set_value();
    saw_cancel = wait_until([&] { return work.is_cancelled(); }, std::chrono::seconds(30));
  }));
  started.get_future().wait();
  first.reset();
  EXPECT_TRUE(saw_cancel) << "the ended application's tool call ran on";

  // The second's tool work still runs calls.
  std::promise<void> ran;
  auto done = ran.get_future();
  ASSERT_TRUE(second.runtime()->tool_work()->run(CancelToken(), [&] { ran.set_value(); }));
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(wait_until([&] { return second.runtime()->tool_work()->counts().in_flight == 0; }));
}

// Each application's writes wait for fences of its own: the clients its
// connections open are made on its runtime's, its commands reach them, and
// a wait on them is not another application's to cancel.
TEST(AppHarness, EachApplicationHasFencesOfItsOwn) {
  AppHarness first;
  AppHarness second;
  ASSERT_NE(first.runtime(), nullptr);
  ASSERT_NE(second.runtime(), nullptr);
  const std::shared_ptr<mongo::WriteFences>& fences = first.runtime()->fences();
  ASSERT_NE(fences, nullptr);
  EXPECT_NE(fences, second.runtime()->fences());
  EXPECT_EQ(first.app().state<mongo::WriteFences>(), fences);
  const auto options = first.app().state<mongo::ClientOptions>();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->fences, fences) << "the application's connections would write on fences of their own";

  mongo::FenceHold hold = fences->hold_fence({"shop", "orders", mongo::Writer::import, 1});
  Status written;
  std::thread writer(
      [&] { written = fences->wait_for_fence("shop", "orders", mongo::Writer::insert_documents, CancelToken()); });
  std::string id;
  EXPECT_TRUE(wait_until([&] {
    const auto waits = fences->fence_waits();
    if (!waits.empty()) id = waits.front().wait_id;
    return !waits.empty();
  }));
  EXPECT_EQ(second.ok("fence_wait_cancel", {{"waitId", id}}), false) << "another application ended the wait";
  EXPECT_EQ(first.ok("fence_wait_cancel", {{"waitId", id}}), true);
  writer.join();
  EXPECT_ERROR(written, "docs.fenceWaitCancelled");
}

}  // namespace
}  // namespace mg::testing
