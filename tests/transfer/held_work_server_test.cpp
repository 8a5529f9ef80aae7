// Work a cancelled job leaves on the server, held there (a stand-in in front
// of the test server holds one kind of command): the fence it keeps covers
// what it may still write, names the job, and lifts only once its reply has
// come.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "mongo/operations.hpp"
#include "server_fixture.hpp"
#include "stalling_standin.hpp"
#include "state/write_fence.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/import_job.hpp"
#include "transfer/left_work_keeper.hpp"
#include "transfer/own_call.hpp"
#include "transfer/restore_job.hpp"

namespace mg::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mg::testing::wait_until;
using testing::TransferServerTest;
using testing::write_file;

class HeldWorkTest : public TransferServerTest {
 protected:
  // 1,500 documents as JSON Lines and as a dump folder.
  void write_inputs() { testing::write_one_batch_inputs(dir_.path()); }

  JobContext job(const CancelToken& token) { return JobContext{token, {}, {}, system_file_ops(), keeper_}; }
};

// One piece of held work: the command the stand-in holds, the job that sends
// it (cancelled once it is held), and the fence it must leave.
struct Held {
  const char* stalled;
  std::function<Status(mongo::Client&, const CancelToken&)> run;
  const char* fenced_coll;  // empty: the whole database
  const char* what;
};

// A cancelled job's command wholly sent and held by the server fences what
// it may still write, under the name of the job: a restore's drop of its
// collection, a restore's drop of a whole database (every collection of
// it, though it names none), an import's batch. A writer of the namespace
// waits until the reply comes, then the fence lifts and the work's thread
// is joined; a collection the work does not write is not held.
TEST_F(HeldWorkTest, AHeldCommandFencesWhatItWritesUnderItsJobsName) {
  write_inputs();
  testing::StallingStandIn standin(std::chrono::seconds(30), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  auto client = mongo::Client::create(standin.uri(), client_options());
  ASSERT_OK(client);
  const Held cases[] = {
      {"drop",
       [this](mongo::Client& c, const CancelToken& token) -> Status {
         RestoreRequest r;
         r.job_id = "restore";
         r.drop_first = true;
         for (auto& e : TRY(scan_dump_dir((dir_ / "dump").string()))) r.items.push_back({db_, "target", e});
         auto restored = TRY(restore_body(c, r, job(token)));
         if (!restored.cancelled) return fail(AppError("other").with_detail("the restore was not cancelled"));
         return {};
       },
       "target", "restore"},
      {"dropDatabase",
       [this](mongo::Client& c, const CancelToken& token) -> Status {
         auto dropped = own_call<void>(
             c, keeper_, token,
             [db = db_](mongo::Lease& lease) -> Status {
               TRY(mongo::run_command(lease, db, testing::doc(R"({"dropDatabase":1})").get()));
               return {};
             },
             CallTarget{db_, "", FenceAs{mongo::Writer::restore}});
         if (dropped || dropped.error().code() != "job.cancelled") {
           return fail(AppError("other").with_detail("the drop was not cancelled"));
         }
         return {};
       },
       "", "restore"},
      {"insert",
       [this](mongo::Client& c, const CancelToken& token) -> Status {
         ImportRequest r;
         r.db = db_;
         r.coll = "target";
         r.path = (dir_ / "in.jsonl").string();
         r.job_id = "import";
         r.options.format = "jsonl";
         auto imported = TRY(import_body(c, r, job(token)));
         if (!imported.cancelled) return fail(AppError("other").with_detail("the import was not cancelled"));
         return {};
       },
       "target", "import"},
  };
  for (const Held& c : cases) {
    SCOPED_TRACE(c.stalled);
    standin.stall(c.stalled);
    CancelToken token;
    Status ran;
    std::thread runner([&] { ran = c.run(**client, token); });
    const bool held = standin.wait_held(20s);
    token.cancel();
    runner.join();
    ASSERT_TRUE(held) << "the job never sent its command";
    ASSERT_OK(ran);

    auto fences = fences_->fenced_namespaces();
    ASSERT_EQ(fences.size(), 1u);
    EXPECT_EQ(fences[0].db, db_);
    EXPECT_EQ(fences[0].coll, c.fenced_coll);
    EXPECT_EQ(state::writer_name(fences[0].what), c.what);
    EXPECT_TRUE(fences_->is_fenced(db_, "target"));
    EXPECT_TRUE(fences_->is_fenced(db_, ""));
    EXPECT_EQ(fences_->is_fenced(db_, "other"), std::string(c.fenced_coll).empty());

    std::atomic<bool> written{false};
    Status waited;
    std::thread writer([&] {
      waited = fences_->wait_for_fence(db_, "target", mongo::Writer::delete_many, CancelToken());
      written = true;
    });
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(written.load()) << "a writer went on beside the held command";
    standin.release();
    writer.join();
    ASSERT_OK(waited);
    EXPECT_TRUE(wait_until([this] { return keeper_.left() == 0; }, 20s)) << "the answered work was not joined";
    EXPECT_TRUE(fences_->fenced_namespaces().empty()) << "the fence of the answered work stayed";
  }
  (*client)->close();
}

}  // namespace
}  // namespace mg::transfer
