// The application harness holds what the application sends to its declared
// surface: a reply to its row's type, an event's payload to the type its
// subsystem declares. A test whose command or event strays fails.

#include "app_harness.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/patterns_report.hpp"
#include "core/clock.hpp"
#include "core/file_ops.hpp"
#include "core/json.hpp"
#include "mongo/client.hpp"
#include "mongo/write_fence.hpp"
#include "monitor/capture_journal.hpp"
#include "monitor/capture_journal_file.hpp"

#include "ipc/command_table.hpp"
#include "ipc/events.hpp"
#include "ipc/recording_page.hpp"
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
  ASSERT_EQ(first->runtime()->tool_work()->run(work, "c",
                                               [&] {
                                                 started.set_value();
                                                 saw_cancel = wait_until([&] { return work.is_cancelled(); },
                                                                         std::chrono::seconds(30));
                                               }),
            std::nullopt);
  started.get_future().wait();
  first.reset();
  EXPECT_TRUE(saw_cancel) << "the ended application's tool call ran on";

  // The second's tool work still runs calls.
  std::promise<void> ran;
  auto done = ran.get_future();
  ASSERT_EQ(second.runtime()->tool_work()->run(CancelToken(), "c", [&] { ran.set_value(); }), std::nullopt);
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

// The harness starts the application after its setup as the program does,
// through the one start both doors call: a writer's wait for a held fence
// is told to the page as "fence-wait", its start and its end, and a change
// to the captures an earlier run left as "capture-left", with no line of the
// program's start copied into the test.
TEST(AppHarness, TellsFenceWaitsAndLeftCapturesAsTheProgramDoes) {
  // The journal of an earlier run that left a capture's settings on a
  // server; it stands in the setup's place (the registry keeps the first).
  TempDir earlier;
  const std::filesystem::path journal_file = earlier.path() / monitor::kCaptureJournalFile;
  std::ofstream(journal_file) << R"({"captures":[{"server":"s:1","previousSlowMs":100,"previousSampleRate":1}]})";
  auto journal = std::make_shared<monitor::CaptureJournal>(journal_file, system_file_ops(), *real_clock());
  ASSERT_TRUE(journal->any_left_behind());
  AppHarness harness([&](ipc::StateRegistry& states) { states.manage<mongo::ProfilerJournal>(journal); });
  auto page = std::make_shared<RecordingPage>();
  harness.app().events().listen("fence-wait", page, 1);
  harness.app().events().listen("capture-left", page, 2);
  auto payloads = [&](std::uint64_t callback) {
    std::vector<Json> out;
    for (const auto& [to, message] : page->messages()) {
      if (to == callback) out.push_back(message["payload"]);
    }
    return out;
  };

  const std::shared_ptr<mongo::WriteFences> fences = harness.runtime()->fences();
  std::optional<mongo::FenceHold> hold = fences->hold_fence({"shop", "orders", mongo::Writer::import, 1000});
  Status written;
  std::thread writer(
      [&] { written = fences->wait_for_fence("shop", "orders", mongo::Writer::delete_many, CancelToken()); });
  ASSERT_TRUE(wait_until([&] { return payloads(1).size() == 1; }));
  hold.reset();
  writer.join();
  ASSERT_OK(written);
  ASSERT_TRUE(wait_until([&] { return payloads(1).size() == 2; }));
  const std::vector<Json> waits = payloads(1);
  for (std::size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(waits[i]["db"], "shop");
    EXPECT_EQ(waits[i]["coll"], "orders");
    EXPECT_EQ(waits[i]["what"], "import");
    EXPECT_EQ(waits[i]["documents"], 1000);
    EXPECT_EQ(waits[i]["writer"], "deleteMany");
    EXPECT_EQ(waits[i]["ended"], i == 1);
    EXPECT_EQ(waits[i]["waitId"], waits[0]["waitId"]);
  }

  // The left capture, offered and dismissed: the page hears what is left.
  const Json left = harness.ok("capture_left_list", Json::object());
  ASSERT_EQ(left.size(), 1u) << left.dump();
  EXPECT_EQ(left[0]["server"], "s:1");
  EXPECT_EQ(payloads(2), std::vector<Json>{}) << "nothing changed yet";
  harness.ok("capture_left_dismiss", {{"id", left[0]["id"]}});
  ASSERT_TRUE(wait_until([&] { return !payloads(2).empty(); }));
  EXPECT_EQ(payloads(2).back(), (Json{{"count", 0}}));
  EXPECT_FALSE(journal->any_left_behind());
}

}  // namespace
}  // namespace mg::testing
