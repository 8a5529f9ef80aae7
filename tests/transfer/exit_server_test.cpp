// The program's exit and the batches a cancelled job left on their way,
// through the program itself: started in its loopback-host mode against a
// stand-in that holds every insert, it imports or restores, the job is
// cancelled while its batches are held, and the program is ended by a
// termination signal.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "mongo/operations.hpp"
#include "served_program.hpp"
#include "server_fixture.hpp"
#include "stalling_standin.hpp"
#include "state/unfinished_writes.hpp"
#include "transfer/left_work_keeper.hpp"

namespace mg::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mg::testing::Program;
using testing::TransferServerTest;
using testing::write_file;

// The longest the exit may take: its grace, and time for a loaded machine
// to start and end a process.
constexpr auto kExitLimit = 3s + 5s;

class ExitServerTest : public TransferServerTest {
 protected:
  std::int64_t count(const std::string& coll) {
    auto lease = client_->lease();
    EXPECT_TRUE(lease.has_value());
    if (!lease) return -1;
    auto counted = mongo::count_documents(*lease, db_, coll, testing::doc("{}").get());
    EXPECT_TRUE(counted.has_value());
    return counted.value_or(-1);
  }

  // 1,500 documents as JSON Lines and as a dump folder's documents file:
  // one batch, few enough that a server shared with other tests on a loaded
  // machine lands it well within the exit's bound once it is answered.
  void write_inputs() { testing::write_one_batch_inputs(dir_.path()); }

  // Starts the job `kind` ("import" or "restore") into `coll` on the
  // program; its reply, once it has one.
  mg::Json run_job(const Program& program, const std::string& conn_id, const std::string& kind,
                   const std::string& coll) {
    if (kind == "import") {
      auto [status, reply] = program.call("import_file", {{"request",
                                                           {{"connId", conn_id},
                                                            {"db", db_},
                                                            {"coll", coll},
                                                            {"path", (dir_ / "in.jsonl").string()},
                                                            {"jobId", "job"},
                                                            {"format", "jsonl"},
                                                            {"dropFirst", true}}}});
      EXPECT_EQ(status, 200) << reply.dump();
      return reply;
    }
    auto [inspected, entries] = program.call("restore_inspect", {{"path", (dir_ / "dump").string()}});
    EXPECT_EQ(inspected, 200) << entries.dump();
    mg::Json items = mg::Json::array();
    for (mg::Json entry : entries) {
      entry["targetDb"] = db_;
      entry["targetColl"] = coll;
      items.push_back(std::move(entry));
    }
    auto [status, reply] = program.call(
        "restore_start", {{"request", {{"connId", conn_id}, {"items", items}, {"jobId", "job"}, {"dropFirst", true}}}});
    EXPECT_EQ(status, 200) << reply.dump();
    return reply;
  }
};

// A job cancelled while the server holds its batches leaves them on their
// way (the cancel returns at once). The program's exit waits for them: it
// ends once they are answered, so the server holds what they carried when
// the program has ended and nothing of them lands later; batches held past
// the exit's bound do not hold the exit beyond it.
TEST_F(ExitServerTest, TheExitWaitsForTheLastBatchesOfACancelledJob) {
  write_inputs();
  testing::StallingStandIn standin(std::chrono::seconds(20), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  for (const char* kind_name : {"import", "restore"}) {
    const std::string kind = kind_name;
    for (bool answered : {true, false}) {
      SCOPED_TRACE(kind + (answered ? ", answered while the exit waits" : ", held past the exit's bound"));
      const std::string coll = kind + (answered ? "_answered" : "_held");
      mg::testing::TempDir data;
      Program program(MG_MOSSGATE_BIN, data.path());
      ASSERT_TRUE(program.started());
      auto [connected, connection] = program.call("connect", {{"uri", standin.uri()}});
      ASSERT_EQ(connected, 200) << connection.dump();
      const std::string conn_id = connection.value("connId", "");
      standin.stall("insert");
      mg::Json result;
      std::thread job([&] { result = run_job(program, conn_id, kind, coll); });
      const bool held = standin.wait_held(20s);
      auto [cancelled, found] = program.call("cancel_job", {{"jobId", "job"}});
      job.join();
      ASSERT_TRUE(held) << "the job never sent a batch";
      EXPECT_EQ(found, true) << found.dump();
      ASSERT_TRUE(result.is_object()) << result.dump();
      EXPECT_EQ(result.value("cancelled", false), true) << result.dump();
      const std::uint64_t inserted = result.value("inserted", std::uint64_t{0});
      const std::uint64_t unknown = result.value("unknown", std::uint64_t{0});
      EXPECT_GT(unknown, 0u) << "the held batches were wholly sent: " << result.dump();

      const auto ending = std::chrono::steady_clock::now();
      // The server answers a second after the exit began: by then a
      // program that did not wait would have ended.
      std::thread answer([&] {
        if (!answered) return;
        std::this_thread::sleep_for(1s);
        standin.release();
      });
      const int status = program.end(SIGTERM);
      const auto took = std::chrono::steady_clock::now() - ending;
      const std::int64_t stored_at_end = count(coll);
      answer.join();
      standin.release();
      ASSERT_NE(status, -1) << "the program did not end";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_LT(took, kExitLimit);
      const auto record = state::read_unfinished_writes(data.path(), system_file_ops());
      if (answered) {
        // Nothing of the job was still on its way when the program ended.
        EXPECT_EQ(stored_at_end, static_cast<std::int64_t>(inserted + unknown))
            << "the program ended before its last batches were answered";
        EXPECT_TRUE(record.empty()) << "an answered batch was written down as unknown";
      } else {
        // What may still land was written down for the next start: the
        // collection, and how many documents.
        ASSERT_EQ(record.size(), 1u) << "the exit left its unanswered batches unsaid";
        EXPECT_EQ(record[0].db + "." + record[0].coll, db_ + "." + coll);
        EXPECT_EQ(record[0].documents, unknown);
      }
    }
  }
}

// A page's writer that waits for the fence of a cancelled import's held
// batch waits with no bound of its own; the program's exit ends that wait
// (the page's calls are cancelled) and ends within its bound. The writer
// never wrote: the held batch, answered after the program has gone, is all
// the collection holds.
TEST_F(ExitServerTest, TheExitEndsAPageWritersWaitForAFence) {
  write_inputs();
  testing::StallingStandIn standin(std::chrono::seconds(30), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  const std::string coll = "waited";
  mg::testing::TempDir data;
  Program program(MG_MOSSGATE_BIN, data.path());
  ASSERT_TRUE(program.started());
  auto [connected, connection] = program.call("connect", {{"uri", standin.uri()}});
  ASSERT_EQ(connected, 200) << connection.dump();
  const std::string conn_id = connection.value("connId", "");
  standin.stall("insert");
  mg::Json result;
  std::thread job([&] { result = run_job(program, conn_id, "import", coll); });
  const bool held = standin.wait_held(20s);
  (void)program.call("cancel_job", {{"jobId", "job"}});
  job.join();
  ASSERT_TRUE(held) << "the job never sent a batch";
  const std::uint64_t unknown = result.value("unknown", std::uint64_t{0});
  ASSERT_GT(unknown, 0u) << result.dump();

  std::atomic<bool> answered{false};
  std::thread writer([&] {
    (void)program.call("drop_collection", {{"connId", conn_id}, {"db", db_}, {"coll", coll}});
    answered = true;
  });
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(answered.load()) << "the drop did not wait for the held batch";
  // The server answers the batch a second after the exit began, while the
  // exit waits for it.
  std::thread answer([&] {
    std::this_thread::sleep_for(1s);
    standin.release();
  });
  const auto ending = std::chrono::steady_clock::now();
  const int status = program.end(SIGTERM);
  const auto took = std::chrono::steady_clock::now() - ending;
  answer.join();
  writer.join();
  ASSERT_NE(status, -1) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(took, kExitLimit);
  // The batch landed before the program ended, and no drop followed it.
  EXPECT_EQ(count(coll), static_cast<std::int64_t>(unknown)) << "the drop ran, or the batch never landed";
}

// A job still running (not cancelled) whose batch the server holds when
// the program is told to end: the exit cannot know what became of the
// batch, so it writes it down, and the next start lists it.
TEST_F(ExitServerTest, TheExitRecordsARunningJobsHeldBatchForTheNextStart) {
  write_inputs();
  testing::StallingStandIn standin(std::chrono::seconds(20), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  const std::string coll = "running";
  mg::testing::TempDir data;
  {
    Program program(MG_MOSSGATE_BIN, data.path());
    ASSERT_TRUE(program.started());
    auto [connected, connection] = program.call("connect", {{"uri", standin.uri()}});
    ASSERT_EQ(connected, 200) << connection.dump();
    const std::string conn_id = connection.value("connId", "");
    standin.stall("insert");
    std::thread job([&] { (void)run_job(program, conn_id, "import", coll); });
    const bool held = standin.wait_held(20s);
    const int status = program.end(SIGTERM);
    job.join();
    standin.release();
    ASSERT_TRUE(held) << "the job never sent a batch";
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const auto record = state::read_unfinished_writes(data.path(), system_file_ops());
  ASSERT_EQ(record.size(), 1u) << "the exit left the running job's held batch unsaid";
  EXPECT_EQ(record[0].db + "." + record[0].coll, db_ + "." + coll);
  EXPECT_EQ(record[0].what, "import");
  EXPECT_EQ(record[0].documents, 1000u);

  Program next(MG_MOSSGATE_BIN, data.path());
  ASSERT_TRUE(next.started());
  auto [listed, writes] = next.call("unfinished_writes_list", mg::Json::object());
  ASSERT_EQ(listed, 200) << writes.dump();
  ASSERT_TRUE(writes.is_array() && writes.size() == 1) << writes.dump();
  EXPECT_EQ(writes[0].value("coll", ""), coll);
  EXPECT_EQ(writes[0].value("documents", std::uint64_t{0}), 1000u);
  EXPECT_EQ(next.end(SIGTERM) != -1, true);
}

}  // namespace
}  // namespace mg::transfer
