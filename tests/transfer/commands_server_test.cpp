// The transfer commands as the interface calls them, through the
// application harness (so every reply and event is held to its declared
// type): argument decoding, the job registration, "job-progress" events and
// cancel_job.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "app_harness.hpp"
#include "ipc/json_text.hpp"
#include "ipc/page.hpp"
#include "server_fixture.hpp"
#include "state/app_state.hpp"
#include "user_file_targets.hpp"

namespace mg::transfer {
namespace {

using Json = mg::Json;
constexpr const char* kConn = "conn-1";

// Records every event delivered to it; optionally cancels a job when the
// first event past 1000 arrives.
class RecordingPage : public ipc::Page {
 public:
  // Runs with the page's mutex held, and that mutex is not recursive: cancel_job must not lead to
  // another delivery to this page on the same thread.
  void deliver(std::uint64_t, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back(payload);
    // An empty cancel_id turns cancelling off, so the other tests only record. The threshold is
    // inclusive: an event with processed at exactly 1000 already cancels.
    if (state && !cancel_id.empty() && payload["payload"]["processed"].get<std::uint64_t>() >= 1000) {
      cancelled = state::cancel_job(*state, cancel_id);
    }
  }
  // Guards events during delivery. The tests read events without it, which relies on the command
  // having replied and sent its last event.
  std::mutex mutex;
  std::vector<Json> events;
  std::shared_ptr<state::AppState> state;
  // Must be set before the command starts, and must equal the jobId in the request, or the job
  // runs to its end.
  std::string cancel_id;
  bool cancelled = false;
};

// Puts a live connection and a listening page into the harness state, so that a test can call
// commands by name and then look at the reply, the events and the job registry.
class TransferCommands : public testing::TransferServerTest {
 protected:
  void SetUp() override {
    TransferServerTest::SetUp();
    // Commands find their client by connId in this map. An id that is not in it is refused with
    // conn.notConnected, as one of the cases below shows.
    harness_.state->connections.with_write([&](auto& map) {
      map[kConn] = state::ConnectionEntry{"test", {}, client_};
    });
    page_ = std::make_shared<RecordingPage>();
    // The page needs the same state object the commands use, since cancel_job looks for the
    // running job there.
    page_->state = harness_.state;
    harness_.app().events().listen("job-progress", page_, 1);
  }

  ipc::Reply call(const std::string& name, const Json& args) { return harness_.call(name, args); }
  Json ok(const std::string& name, const Json& args) { return harness_.ok(name, args); }
  // Expects the command to fail and returns the error as JSON. If it succeeds, the failure is
  // recorded and a null Json comes back, so the caller's own comparisons fail too instead of
  // reading an absent error.
  Json error(const std::string& name, const Json& args) {
    ipc::Reply reply = call(name, args);
    EXPECT_FALSE(reply.has_value()) << name;
    return reply ? Json() : reply.error().value();
  }
  // Counts the entries of the job registry. The tests expect 0 after a command, whether it
  // finished, was refused or was cancelled: a job that stayed registered would still answer
  // cancel_job.
  std::size_t registered_jobs() {
    return harness_.state->jobs.with([](const auto& m) { return m.size(); });
  }

  mg::testing::AppHarness harness_;
  std::shared_ptr<RecordingPage> page_;
};

TEST_F(TransferCommands, DumpThroughTheCommand) {
  seed(db_, "c", 1200, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  Json request = {{"connId", kConn}, {"db", db_}, {"outDir", dir_.path().string()}, {"jobId", "d1"}};
  Json result = ok("dump_start", {{"request", request}});
  EXPECT_EQ(result["totalDocs"], 1200);
  // Comparing the dumped text also fixes the order of the keys. The bytes value must equal the
  // size of c.bson on disk.
  EXPECT_EQ(result["collections"][0].dump(),
            R"({"name":"c","kind":"collection","count":1200,"bytes":)" +
                std::to_string(
                    std::filesystem::file_size(std::filesystem::path(result["path"].get<std::string>()) / "c.bson")) +
                "}");
  // Stops the test here if the count differs, because events 0 and 2 are indexed below.
  ASSERT_EQ(page_->events.size(), 3u);
  // The total is counted beside the dump, so the first event may come
  // before it.
  EXPECT_EQ(page_->events[0]["payload"]["processed"], 0);
  EXPECT_TRUE(page_->events[0]["payload"]["total"].is_null() || page_->events[0]["payload"]["total"] == 1200);
  EXPECT_EQ(page_->events[2]["payload"].dump(),
            R"({"jobId":"d1","processed":1200,"total":1200,"failed":0,"waiting":null})");
  EXPECT_EQ(registered_jobs(), 0u);

  // Continues from the dump's own result path, so the folder just written is what gets inspected
  // and restored.
  Json listed = ok("restore_inspect", {{"path", result["path"]}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["sourceColl"], "c");
  // An inspected entry becomes a restore item by adding the two target names; its other members go
  // back unchanged.
  Json item = listed[0];
  item["targetDb"] = other_db_;
  item["targetColl"] = "copy";
  Json restored = ok("restore_start", {{"request", {{"connId", kConn}, {"items", {item}}, {"jobId", "r1"}}}});
  EXPECT_EQ(restored["inserted"], 1200);
  EXPECT_EQ(read_all(other_db_, "copy").size(), 1200u);
}

// Arguments that cannot be decoded give a plain JSON string, while later refusals give an object
// with code, params and detail. The expected texts therefore start with a quote or a brace.
TEST_F(TransferCommands, RefusedBeforeAnyJobExists) {
  struct Case {
    const char* command;
    Json args;
    std::string expected;
  } cases[] = {
      {"dump_start",
       {{"request", "x"}},
       R"("invalid args `request` for command `dump_start`: invalid type: string \"x\", expected struct DumpRequest")"},
      {"dump_start",
       {{"request", {{"connId", "nope"}, {"db", "d"}, {"outDir", "/tmp"}, {"jobId", "j"}}}},
       R"({"code":"conn.notConnected","params":{},"detail":null})"},
      {"dump_start",
       {{"request", {{"connId", kConn}, {"db", "d"}, {"outDir", "relative/dir"}, {"jobId", "j"}}}},
       R"({"code":"io","params":{},"detail":"not an absolute path"})"},
      // Targets that are not a folder, or not a regular file, are refused
      // before any job exists.
      {"dump_start",
       {{"request", {{"connId", kConn}, {"db", "d"}, {"outDir", "/dev/null"}, {"jobId", "j"}}}},
       R"({"code":"io","params":{"path":"/dev/null","reason":"notFolder"},"detail":"/dev/null is not a folder"})"},
      {"export_collection",
       {{"request",
         {{"connId", kConn}, {"db", "d"}, {"coll", "c"}, {"path", "/dev/null"}, {"format", "json"}, {"jobId", "j"}}}},
       R"({"code":"io","params":{"path":"/dev/null","reason":"notFile"},"detail":"/dev/null is not a regular file"})"},
      {"cancel_job",
       {{"jobId", 5}},
       R"("invalid args `jobId` for command `cancel_job`: invalid type: integer `5`, expected a string")"},
  };
  for (const auto& c : cases) {
    Json e = error(c.command, c.args);
    EXPECT_EQ(e.dump(), c.expected) << c.command;
  }
  // Checked once after the loop: a job or event left by one of the cases would still be there.
  EXPECT_EQ(registered_jobs(), 0u);
  EXPECT_TRUE(page_->events.empty());
  // An unknown job id is not an error: the command succeeds and answers false.
  EXPECT_EQ(ok("cancel_job", {{"jobId", "never"}}), false);
}

// The export's path is the user's: whatever is there or beside it, the
// command writes only the target, or refuses before writing anything. A
// replaced file keeps its mode; a new one follows the umask.
TEST_F(TransferCommands, ExportWritesOnlyWhereTheUserPointed) {
  seed(db_, "items", 5, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  const std::filesystem::path root = dir_ / "targets";
  std::filesystem::create_directory(root);
  // Gives each export its own job id: t0, t1 and so on.
  int job = 0;
  // The helper receives a folder to work in, the export as a callback, a check that recognises
  // exported bytes by their first line, and 0666, the mode a new file starts from before the umask
  // is applied.
  mg::testing::check_user_file_targets(
      root,
      [&](const std::filesystem::path& path) {
        ipc::Reply reply = call("export_collection", {{"request",
                                                       {{"connId", kConn},
                                                        {"db", db_},
                                                        {"coll", "items"},
                                                        {"path", path.string()},
                                                        {"format", "jsonl"},
                                                        {"jobId", "t" + std::to_string(job++)}}}});
        // Refusing a target is acceptable, but only with the code io; another error would mean the
        // export failed for a different reason.
        if (!reply) {
          EXPECT_EQ(reply.error().value()["code"], "io") << reply.error().value().dump();
        }
        return reply.has_value();
      },
      [](const std::string& bytes) { return bytes.starts_with("{\"_id\":0}\n"); }, 0666);
}

TEST_F(TransferCommands, CancelJobStopsARunningExport) {
  // 3000 documents leave work to do when the page cancels at 1000 or more. With too few, the
  // export could finish first.
  seed(db_, "items", 3000, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  page_->cancel_id = "e1";
  const std::string path = (dir_ / "out.jsonl").string();
  Json e = error(
      "export_collection",
      {{"request",
        {{"connId", kConn}, {"db", db_}, {"coll", "items"}, {"path", path}, {"format", "jsonl"}, {"jobId", "e1"}}}});
  EXPECT_EQ(e["code"], "job.cancelled");
  EXPECT_TRUE(page_->cancelled);
  // A cancelled export must leave no partial file under the target name.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(registered_jobs(), 0u);
  // The job is gone by now, so cancelling the same id again answers false.
  EXPECT_EQ(ok("cancel_job", {{"jobId", "e1"}}), false);
}

TEST_F(TransferCommands, ImportAndPreview) {
  const std::string path = (dir_ / "in.csv").string();
  testing::write_file(path, "a,b.int()\n1,2\nx,y\n");
  // The options go as a four-element array, not as an object with names.
  Json preview = ok("preview_import_file", {{"path", path}, {"options", {"csv", nullptr, nullptr, false}}});
  EXPECT_EQ(preview.dump(),
            R"({"headers":["a","b"],"docs":[{"a":1,"b":2}],"errors":[{"code":"import.badValue","params":)"
            R"({"column":"b","expected":"int32","line":"3","value":"y"},"detail":null}]})");
  Json imported =
      ok("import_file",
         {{"request",
           {{"connId", kConn}, {"db", db_}, {"coll", "imp"}, {"path", path}, {"jobId", "i1"}, {"format", "csv"}}}});
  // The bad row is counted and reported but does not end the import, so stoppedAtLine is null.
  EXPECT_EQ(imported.dump(),
            R"({"inserted":1,"failed":1,"errors":[{"code":"import.badValue","params":{"column":"b","expected":)"
            R"("int32","line":"3","value":"y"},"detail":null}],"cancelled":false,"unknown":0,"stoppedAtLine":null})");
  // Of the two rows, one counts as processed and one as failed: the bad row is not in both.
  EXPECT_EQ(page_->events.back()["payload"].dump(),
            R"({"jobId":"i1","processed":1,"total":1,"failed":1,"waiting":null})");

  // A JSON Lines file whose second line is bad: reading stops there, and
  // the result says so.
  const std::string lines = (dir_ / "in.jsonl").string();
  testing::write_file(lines, "{\"a\":1}\n{x}\n{\"a\":3}\n{\"a\":4}\n");
  Json stopped =
      ok("import_file",
         {{"request",
           {{"connId", kConn}, {"db", db_}, {"coll", "l"}, {"path", lines}, {"jobId", "i2"}, {"format", "jsonl"}}}});
  EXPECT_EQ(stopped["inserted"], 1);
  EXPECT_EQ(stopped["failed"], 1);
  EXPECT_EQ(stopped["stoppedAtLine"], 2);
  // With stopOnError a CSV import stops at its first bad row.
  Json first_error = ok("import_file", {{"request",
                                         {{"connId", kConn},
                                          {"db", db_},
                                          {"coll", "s"},
                                          {"path", path},
                                          {"jobId", "i3"},
                                          {"format", "csv"},
                                          {"stopOnError", true}}}});
  EXPECT_EQ(first_error["stoppedAtLine"], 3);
}

}  // namespace
}  // namespace mg::transfer
