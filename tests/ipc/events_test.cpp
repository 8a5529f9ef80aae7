/*
 * Checks how events and channel messages reach a page, using a RecordingPage that stores what it
 * receives as pairs of callback number and JSON. The sink tests register listeners and then emit,
 * so the recorded pairs show who was called and with what envelope. The channel tests cover
 * numbering across threads, the closing message and pages that have gone. The table tests tie a
 * payload type to its event name and pin the exact JSON text that goes out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "ipc/channel.hpp"
#include "ipc/event_sink.hpp"
#include "ipc/events.hpp"
#include "recording_page.hpp"

namespace mg::ipc {
namespace {

using Json = mg::Json;
using testing::RecordingPage;

TEST(EventSink, DeliversToListenersOfTheEventOnly) {
  EventSink sink;
  auto a = std::make_shared<RecordingPage>();
  auto b = std::make_shared<RecordingPage>();
  auto id1 = sink.listen("job-progress", a, 7);
  auto id2 = sink.listen("perf-tick", a, 8);
  auto id3 = sink.listen("job-progress", b, 3);
  EXPECT_LT(id1, id2);
  EXPECT_LT(id2, id3);
  // Two of the three listeners match: page a is called on callback 7 and page b on callback 3,
  // while a's perf-tick listener on 8 stays silent. The mcp-status event after it has no listener,
  // so the counts stay at one.
  sink.emit("job-progress", Json{{"jobId", "j"}});
  sink.emit("mcp-status", Json(1));
  ASSERT_EQ(a->messages().size(), 1u);
  EXPECT_EQ(a->messages()[0].first, 7u);
  EXPECT_EQ(a->messages()[0].second.dump(),
            R"({"event":"job-progress","id":)" + std::to_string(id1) + R"(,"payload":{"jobId":"j"}})");
  ASSERT_EQ(b->messages().size(), 1u);
  EXPECT_EQ(b->messages()[0].first, 3u);

  sink.unlisten("perf-tick", id1);  // wrong event name: nothing removed
  EXPECT_EQ(sink.size(), 3u);
  sink.unlisten("job-progress", id1);
  sink.emit("job-progress", Json(2));
  EXPECT_EQ(a->messages().size(), 1u);
  EXPECT_EQ(b->messages().size(), 2u);

  // Listeners are forgotten by page pointer. After id1 went, id2 (page a) and id3 (page b) were
  // left, so forgetting b leaves one.
  sink.forget(b.get());
  EXPECT_EQ(sink.size(), 1u);
}

TEST(EventSink, PagesThatAreGoneAreDropped) {
  EventSink sink;
  auto page = std::make_shared<RecordingPage>();
  sink.listen("perf-tick", page, 1);
  // This drops the test's only owning pointer. The sink must not keep the page alive itself, and
  // the emit that follows clears the dead entry.
  page.reset();
  sink.emit("perf-tick", Json(1));
  EXPECT_EQ(sink.size(), 0u);
}

TEST(Channel, IndexesFollowSendsAndEndComesLast) {
  auto page = std::make_shared<RecordingPage>();
  Channel channel(page, 42);
  // A copy shares the index counter and the ended state: sends go through the copy, yet ending the
  // original closes the sequence at index 200.
  Channel copy = channel;
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) copy.send(Json{{"t", t}, {"i", i}});
    });
  }
  // All sends must finish before end(), or the end message could take an index below 200.
  for (auto& t : threads) t.join();
  channel.end();
  channel.end();
  EXPECT_FALSE(channel.send(Json("late")));
  auto messages = page->messages();
  // Four threads times 50 sends make 200 messages, plus one end. The second end() and the late
  // send add nothing.
  ASSERT_EQ(messages.size(), 201u);
  for (std::size_t i = 0; i < 200; ++i) {
    EXPECT_EQ(messages[i].first, 42u);
    EXPECT_EQ(messages[i].second["index"], i);
    EXPECT_TRUE(messages[i].second.contains("message"));
  }
  EXPECT_EQ(messages[200].second.dump(), R"({"index":200,"end":true})");
}

TEST(Channel, SendToAPageThatIsGoneFails) {
  auto page = std::make_shared<RecordingPage>();
  Channel channel(page, 1);
  page.reset();
  EXPECT_FALSE(channel.send(Json(1)));
  Channel unbound(nullptr, 2);
  EXPECT_FALSE(unbound.send(Json(1)));
}

TEST(EventTable, JobProgressIsDeliveredUnderItsDeclaredName) {
  auto sink = std::make_shared<EventSink>();
  auto page = std::make_shared<RecordingPage>();
  sink->listen("job-progress", page, 5);
  // The handle wraps the same sink, so emitting through either one reaches the page.
  AppHandle app(std::make_shared<StateRegistry>(), sink);

  // "total" and "waiting" are written in every case, null when the job
  // does not know its total or does not wait.
  emit(app, JobProgress{"dump-1", 1000, 25000, 2, std::nullopt});
  emit(*sink, JobProgress{"import-7", 0, std::nullopt, 0, "fence"});
  emit(app, JobProgress{"big", UINT64_MAX, UINT64_MAX, UINT64_MAX, std::nullopt});
  auto messages = page->messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].second["event"], "job-progress");
  EXPECT_EQ(messages[0].second["payload"].dump(),
            R"({"jobId":"dump-1","processed":1000,"total":25000,"failed":2,"waiting":null})");
  EXPECT_EQ(messages[1].second["payload"].dump(),
            R"({"jobId":"import-7","processed":0,"total":null,"failed":0,"waiting":"fence"})");
  EXPECT_EQ(messages[2].second["payload"].dump(),
            R"({"jobId":"big","processed":18446744073709551615,"total":18446744073709551615,)"
            R"("failed":18446744073709551615,"waiting":null})");
}

// An event is declared once, by name, with its payload's type; a second
// declaration of a name is a programming error met at start-up.
TEST(EventTable, DeclaresEachEventOnceWithItsPayload) {
  EventTable table;
  register_shared_events(table);
  EXPECT_EQ(event_name<JobProgress>(), "job-progress");
  const Event* progress = table.find("job-progress");
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->payload.text(), "JobProgress");
  // Lookup needs the exact name; one letter short gives null.
  EXPECT_EQ(table.find("job-progres"), nullptr);
  const std::size_t before = table.size();
  EXPECT_THROW(table.add(event<JobProgress>()), std::logic_error);
  EXPECT_THROW(table.add(Event{"capture-left", shape::number()}), std::logic_error);
  EXPECT_EQ(table.size(), before);
  std::vector<std::string_view> names;
  for (const Event* e : table.events()) names.push_back(e->name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

}  // namespace
}  // namespace mg::ipc
