// The data view's writers and the fence of a cancelled job's last batches,
// through the command table as the interface calls them: every writer waits
// for a held fence, says so (the "fence-wait" event), and writes once the
// fence lifts; a wait the user cancels (fence_wait_cancel) writes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.hpp"
#include "ipc/event_sink.hpp"
#include "ipc/recording_page.hpp"
#include "state/write_fence.hpp"
#include "transfer/fence_waits.hpp"

namespace mg::data::testing {
namespace {

using namespace std::chrono_literals;
using mg::testing::wait_until;

class ViewWriterTest;

// One writer of the data view: its command on `coll`, and what the
// collections hold once it has written.
struct Writer {
  const char* command;
  const char* writer;  // as its wait names it
  std::function<Json(const ViewWriterTest&)> args;
  // Documents in "items" once it wrote; -1: "items" is gone.
  std::int64_t items_after;
};

class ViewWriterTest : public ServerCommandTest {
 protected:
  void SetUp() override {
    ServerCommandTest::SetUp();
    page_ = std::make_shared<mg::testing::RecordingPage>();
    harness_.app().events().listen("fence-wait", page_, 1);
  }

  // "items": three documents, _id 1 to 3.
  void seed() {
    (void)harness_.call("drop_collection", on("items"));
    harness_.ok("insert_documents", on("items", {{"documents", "[{_id: 1, v: 1}, {_id: 2, v: 2}, {_id: 3, v: 3}]"}}));
  }

  // Documents in `coll`, -1 when it is not listed.
  std::int64_t documents(const std::string& coll) {
    Json names = harness_.ok("list_collections", {{"connId", conn_id_}, {"db", db_}});
    bool listed = false;
    for (const Json& c : names) listed = listed || c.value("name", "") == coll;
    if (!listed) return -1;
    return harness_.ok("count_documents", on(coll))["count"].get<std::int64_t>();
  }

  // The payloads of the "fence-wait" events so far.
  std::vector<Json> told() const {
    std::vector<Json> out;
    for (const auto& [handler, envelope] : page_->messages()) out.push_back(envelope["payload"]);
    return out;
  }

  // The first wait told since `from` events, once one is.
  Json wait_told(std::size_t from) {
    Json found;
    EXPECT_TRUE(wait_until(
        [&] {
          auto all = told();
          if (all.size() <= from) return false;
          found = all[from];
          return true;
        },
        20s))
        << "no wait was told";
    return found;
  }

  static std::vector<Writer> writers() {
    return {
        {"drop_collection", "dropCollection", [](const ViewWriterTest& t) { return t.on("items"); }, -1},
        {"drop_database", "dropDatabase",
         [](const ViewWriterTest& t) {
           return Json{{"connId", t.conn_id_}, {"db", t.db_}};
         },
         -1},
        {"rename_collection", "renameCollection",
         [](const ViewWriterTest& t) {
           return Json{{"connId", t.conn_id_}, {"db", t.db_}, {"from", "items"}, {"to", "renamed"}};
         },
         -1},
        {"insert_documents", "insertDocuments",
         [](const ViewWriterTest& t) {
           return t.on("items", {{"documents", "{_id: 4}"}});
         },
         4},
        {"replace_document", "replaceDocument",
         [](const ViewWriterTest& t) {
           return t.on("items", {{"id", {{"$numberInt", "1"}}}, {"document", "{_id: 1, v: 10}"}});
         },
         3},
        {"delete_document", "deleteDocument",
         [](const ViewWriterTest& t) {
           return t.on("items", {{"id", {{"$numberInt", "1"}}}});
         },
         2},
        {"update_many", "updateMany",
         [](const ViewWriterTest& t) {
           return t.on("items", {{"filter", "{}"}, {"update", "{$set: {w: 1}}"}});
         },
         3},
        {"delete_many", "deleteMany",
         [](const ViewWriterTest& t) {
           return t.on("items", {{"filter", "{v: {$gte: 2}}"}});
         },
         1},
    };
  }

  // The application's fences, which its connections' writes wait for.
  state::WriteFences& fences() const { return *harness_.runtime()->fences(); }

  std::shared_ptr<mg::testing::RecordingPage> page_;
};

// A cancelled import's batches into "items" are still unanswered (their
// fence held): each writer of the data view waits for them, however long,
// and says so with the namespace, the job and its documents; once the
// fence lifts it writes, and its wait is told as ended.
TEST_F(ViewWriterTest, WritersWaitForAHeldFenceThenWrite) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.command);
    seed();
    const std::size_t before = told().size();
    state::FenceHold hold = fences().hold_fence({db_, "items", mongo::Writer::import, 1000});
    auto written = harness_.start(w.command, w.args(*this));
    const Json wait = wait_told(before);
    EXPECT_EQ(wait.value("writer", ""), w.writer);
    EXPECT_EQ(wait.value("db", ""), db_);
    EXPECT_EQ(wait.value("coll", ""), "items");
    EXPECT_EQ(wait.value("what", ""), "import");
    EXPECT_EQ(wait.value("documents", 0), 1000);
    EXPECT_EQ(wait.value("ended", true), false);
    EXPECT_EQ(written.wait_for(700ms), std::future_status::timeout) << "the writer did not wait for the fence";
    EXPECT_EQ(documents("items"), 3) << "the writer wrote while the fence held";
    hold.release();
    ASSERT_EQ(written.wait_for(20s), std::future_status::ready);
    auto reply = written.get();
    ASSERT_TRUE(reply.has_value()) << reply.error().value().dump();
    EXPECT_EQ(documents("items"), w.items_after);
    auto all = told();
    ASSERT_GE(all.size(), before + 2);
    EXPECT_EQ(all.back().value("waitId", ""), wait.value("waitId", "x"));
    EXPECT_EQ(all.back().value("ended", false), true);
  }
}

// A wait the user cancels ends at once: the writer fails with
// "docs.fenceWaitCancelled" naming the fenced namespace and the job, writes
// nothing, and its wait is told as ended; a second cancel finds nothing. A
// fence on the whole database (a held database drop) holds a writer of any
// of its collections.
TEST_F(ViewWriterTest, ACancelledWaitWritesNothing) {
  struct Case {
    Writer writer;
    state::FencedNamespace fence;
  };
  std::vector<Case> cases;
  for (const Writer& w : writers()) cases.push_back({w, {db_, "items", mongo::Writer::restore, 7}});
  cases.push_back({writers()[3], {db_, "", mongo::Writer::restore, 0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.writer.command) + " held by " + c.fence.ns());
    seed();
    const std::size_t before = told().size();
    state::FenceHold hold = fences().hold_fence(c.fence);
    auto written = harness_.start(c.writer.command, c.writer.args(*this));
    const Json wait = wait_told(before);
    EXPECT_EQ(wait.value("what", ""), "restore");
    EXPECT_EQ(wait.value("coll", "x"), c.fence.coll);
    const Json cancelled = harness_.ok("fence_wait_cancel", {{"waitId", wait.value("waitId", "")}});
    EXPECT_EQ(cancelled, true);
    ASSERT_EQ(written.wait_for(20s), std::future_status::ready);
    auto reply = written.get();
    ASSERT_FALSE(reply.has_value()) << "the writer wrote past a cancelled wait";
    const Json& error = reply.error().value();
    EXPECT_EQ(error.value("code", ""), "docs.fenceWaitCancelled") << error.dump();
    EXPECT_EQ(error["params"].value("ns", ""), c.fence.ns()) << error.dump();
    EXPECT_EQ(error["params"].value("what", ""), "restore") << error.dump();
    EXPECT_EQ(harness_.ok("fence_wait_cancel", {{"waitId", wait.value("waitId", "")}}), false);
    EXPECT_TRUE(fences().fence_waits().empty());
    EXPECT_EQ(told().back().value("ended", false), true);
    hold.release();
    EXPECT_EQ(documents("items"), 3) << "a cancelled writer wrote";
    EXPECT_EQ(documents("renamed"), -1);
  }
}

}  // namespace
}  // namespace mg::data::testing
