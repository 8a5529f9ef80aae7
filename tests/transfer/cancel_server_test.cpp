// What a cancel or a disconnect ends, and what it leaves, behind a slow
// link (a throttling relay in front of the test server) and a server that
// holds its reply (the stand-in).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app_harness.hpp"
#include "connections/connection_commands.hpp"
#include "data/admin_commands.hpp"
#include "data/distinct_bulk_commands.hpp"
#include "data/documents.hpp"
#include "data/index_commands.hpp"
#include "held_piece.hpp"
#include "mongo/cancel_scope.hpp"
#include "server_fixture.hpp"
#include "slow_link.hpp"
#include "stalling_standin.hpp"
#include "state/app_state.hpp"
#include "state/write_fence.hpp"
#include "tests/standin/standin.hpp"
#include "transfer/dump_folder.hpp"
#include "transfer/dump_job.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/export_job.hpp"
#include "transfer/import_job.hpp"
#include "transfer/left_work_keeper.hpp"
#include "transfer/restore_job.hpp"
#include "transfer/server_cleanup.hpp"

namespace mg::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mg::testing::wait_until;
using testing::SlowLink;
using testing::TransferServerTest;
using testing::write_file;

// Progress and waits of one job, readable from another thread.
struct Recorder {
  std::mutex mutex;
  std::uint64_t processed = 0;
  std::vector<std::string> waits;
  CancelToken token;

  JobContext job(LeftWorkKeeper& keeper) {
    return JobContext{token,
                      [this](std::uint64_t p, std::optional<std::uint64_t>, std::uint64_t) {
                        std::lock_guard<std::mutex> lock(mutex);
                        processed = p;
                      },
                      {},
                      system_file_ops(),
                      keeper,
                      [this](std::string_view reason, std::uint64_t, std::optional<std::uint64_t>, std::uint64_t) {
                        std::lock_guard<std::mutex> lock(mutex);
                        waits.emplace_back(reason);
                      }};
  }
  std::uint64_t seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return processed;
  }
};

// What a cancelled job returned, whatever its kind.
struct Counts {
  std::uint64_t inserted = 0;
  std::uint64_t failed = 0;
  std::uint64_t unknown = 0;
  bool cancelled = false;
};

class CancelServerTest : public TransferServerTest {
 public:
  static constexpr int kDocs = 20000;
  // A's documents: more batches than go on their way at once.
  static constexpr int kADocs = 60000;

  void SetUp() override {
    TransferServerTest::SetUp();
    auto upstream = standin::host_port_of(mg::testing::test_server_uri());
    ASSERT_TRUE(upstream.has_value());
    upstream_ = *upstream;
  }

  std::unique_ptr<SlowLink> slow_link(std::size_t bytes_per_second) {
    auto link = std::make_unique<SlowLink>(upstream_.first, upstream_.second, bytes_per_second);
    EXPECT_TRUE(link->ok());
    return link;
  }

  // The audit's two files: A with a pad, B small; B's _ids are A's first
  // ones. A has three times the documents, in sixty batches, so that its
  // later batches are still to be sent when its first ones are stored.
  void write_inputs() {
    const std::string pad(40, 'a');
    std::string a;
    std::string b;
    for (int i = 0; i < kADocs; ++i) {
      a += R"({"_id":)" + std::to_string(i) + R"(,"src":"A","pad":")" + pad + "\"}\n";
      if (i < kDocs) b += R"({"_id":)" + std::to_string(i) + R"(,"src":"B"})" + "\n";
    }
    write_file((dir_ / "a.jsonl").string(), a);
    write_file((dir_ / "b.jsonl").string(), b);
  }

  // A as a dump folder (of db_.src), for the restore.
  std::string dump_of_a() {
    const std::string pad(40, 'a');
    seed(db_, "src", kADocs,
         [&](int i) { return R"({"_id":)" + std::to_string(i) + R"(,"src":"A","pad":")" + pad + "\"}"; });
    DumpRequest r;
    r.db = db_;
    r.coll = "src";
    r.out_dir = (dir_ / "dump").string();
    r.job_id = "dump";
    fs::create_directories(r.out_dir);
    Recorder recorder;
    auto dumped = dump_body(*client_, r, recorder.job(keeper_));
    EXPECT_TRUE(dumped.has_value()) << dumped.error().to_text();
    return dumped ? dumped->path : std::string();
  }

  ImportRequest import_request(const std::string& file, bool drop_first, const std::string& coll = "target") {
    ImportRequest r;
    r.db = db_;
    r.coll = coll;
    r.path = (dir_ / file).string();
    r.job_id = "import";
    r.options.format = "jsonl";
    r.drop_first = drop_first;
    return r;
  }

  // "items" exported to JSON Lines.
  ExportRequest items_export() {
    ExportRequest r;
    r.db = db_;
    r.coll = "items";
    r.path = (dir_ / "out.jsonl").string();
    r.format = "jsonl";
    r.job_id = "export";
    return r;
  }

  RestoreRequest restore_request(const std::string& folder, const std::string& coll = "target") {
    RestoreRequest r;
    r.job_id = "restore";
    r.drop_first = true;
    auto entries = scan_dump_dir(folder);
    EXPECT_TRUE(entries.has_value());
    for (const auto& e : entries.value_or(std::vector<DumpFileEntry>{})) {
      r.items.push_back(RestoreItem{db_, coll, e});
    }
    return r;
  }

  std::int64_t count(const std::string& filter, const std::string& coll = "target") {
    auto lease = client_->lease();
    EXPECT_TRUE(lease.has_value());
    if (!lease) return -1;
    auto counted = mongo::count_documents(*lease, db_, coll, testing::doc(filter).get());
    EXPECT_TRUE(counted.has_value());
    return counted.value_or(-1);
  }

 protected:
  std::pair<std::string, std::uint16_t> upstream_;
};

// The kinds of job that write, each run as A into `coll`: cancelled behind
// the slow link once a part of it is stored.
struct Writer {
  const char* kind;
  std::uint64_t documents;
  std::function<Result<Counts>(CancelServerTest&, mongo::Client&, const JobContext&, const std::string& coll)> run;
};

// Defects of a cancel that walked away from its batches: a later job that
// drops the collection found the cancelled job's batches landing after its
// drop (its own documents refused as duplicates, the other's kept), and the
// cancelled result counted fewer documents than the server stored. The
// cases run side by side, each on a collection and a slow link of its own.
TEST_F(CancelServerTest, ACancelledWriteNeverLandsAfterTheNextJobAndCountsTrue) {
  write_inputs();
  const std::string dump_folder = dump_of_a();
  ASSERT_FALSE(dump_folder.empty());
  const Writer writers[] = {
      {"import", std::uint64_t{CancelServerTest::kADocs},
       [](CancelServerTest& t, mongo::Client& client, const JobContext& job,
          const std::string& coll) -> Result<Counts> {
         auto r = TRY(import_body(client, t.import_request("a.jsonl", true, coll), job));
         return Counts{r.inserted, r.failed, r.unknown, r.cancelled};
       }},
      {"restore", std::uint64_t{CancelServerTest::kADocs},
       [folder = dump_folder](CancelServerTest& t, mongo::Client& client, const JobContext& job,
                              const std::string& coll) -> Result<Counts> {
         auto r = TRY(restore_body(client, t.restore_request(folder, coll), job));
         return Counts{r.inserted, r.failed, r.unknown, r.cancelled};
       }},
  };
  auto run_case = [this](const Writer& writer, bool next_job_at_once, const std::string& coll) {
    SCOPED_TRACE(std::string(writer.kind) + (next_job_at_once ? ", then B at once" : ", then the count"));
    // 400 kB/s shared by every connection of the case, as in the audit.
    auto link = slow_link(std::size_t{400} * 1000);
    auto slow = mongo::Client::create(link->uri(), client_options());
    ASSERT_TRUE(slow.has_value());
    Recorder a;
    Result<Counts> outcome = Counts{};
    std::thread runner([&] { outcome = writer.run(*this, **slow, a.job(keeper_), coll); });
    const bool stored_some = wait_until([&] { return a.seen() >= 1000; }, 120s);
    a.token.cancel();
    runner.join();
    ASSERT_TRUE(stored_some) << "A never stored a batch";
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_text();
    EXPECT_TRUE(outcome->cancelled);
    EXPECT_LT(outcome->inserted, writer.documents) << "A ended before the cancel";
    if (next_job_at_once) {
      // B drops the collection and writes it at once, on the same
      // connection, as the user would.
      Recorder b;
      auto imported = import_body(**slow, import_request("b.jsonl", true, coll), b.job(keeper_));
      ASSERT_TRUE(imported.has_value()) << imported.error().to_text();
      EXPECT_EQ(imported->inserted, static_cast<std::uint64_t>(kDocs));
      EXPECT_EQ(imported->failed, 0u) << (imported->errors.empty() ? "" : imported->errors.front().to_text());
      EXPECT_EQ(count(R"({"src":"A"})", coll), 0) << "A's batches landed after B's drop";
      EXPECT_EQ(count(R"({"src":"B"})", coll), kDocs);
    } else {
      // Once A's last batches are answered, the server holds what A
      // counted, and at most the documents A called unknown more.
      ASSERT_OK(wait_for_fences(*fences_, db_, coll, mongo::Writer::import, CancelToken(), {}));
      const auto stored = static_cast<std::uint64_t>(count("{}", coll));
      EXPECT_GE(stored, outcome->inserted) << "A counted documents the server does not hold";
      EXPECT_LE(stored, outcome->inserted + outcome->unknown)
          << "A reported " << outcome->inserted << " written and " << outcome->unknown << " unknown";
    }
    (*slow)->close();
  };
  std::vector<std::thread> cases;
  for (const auto& writer : writers) {
    for (bool next_job_at_once : {true, false}) {
      const std::string coll = std::string("target_") + writer.kind + (next_job_at_once ? "_b" : "_count");
      cases.emplace_back([&run_case, &writer, next_job_at_once, coll] { run_case(writer, next_job_at_once, coll); });
    }
  }
  for (auto& c : cases) c.join();
}

// A disconnect ends a dump or an export at once, while the reader waits for
// a reply that the slow link takes long to carry: the reader's own
// connection is closed with the others, and the job fails as disconnected.
TEST_F(CancelServerTest, DisconnectEndsAReadingJobAtOnce) {
  // 300 documents of 100 kB: 30 MB, half a minute behind the link.
  const std::string big(std::size_t{100} * 1000, 'b');
  seed(db_, "items", 300, [&](int i) { return R"({"_id":)" + std::to_string(i) + R"(,"big":")" + big + "\"}"; });
  struct Case {
    const char* kind;
    std::function<Status(mongo::Client&, const JobContext&)> run;
  };
  const Case cases[] = {
      {"dump",
       [&](mongo::Client& client, const JobContext& job) -> Status {
         DumpRequest r;
         r.db = db_;
         r.out_dir = (dir_ / "dumped").string();
         fs::create_directories(r.out_dir);
         r.job_id = "dump";
         TRY(dump_body(client, r, job));
         return {};
       }},
      {"export",
       [&](mongo::Client& client, const JobContext& job) -> Status {
         TRY(export_body(client, items_export(), job));
         return {};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto link = slow_link(std::size_t{1000} * 1000);
    auto slow = mongo::Client::create(link->uri(), client_options());
    ASSERT_TRUE(slow.has_value());
    std::atomic<bool> connected{true};
    Recorder recorder;
    JobContext job = recorder.job(keeper_);
    job.connected = [&] { return connected.load(); };
    Status outcome;
    std::atomic<bool> ended{false};
    std::thread runner([&] {
      outcome = c.run(**slow, job);
      ended = true;
    });
    // The documents are on their way.
    const bool reading = wait_until([&] { return link->to_client() >= std::uint64_t{200} * 1000; }, 60s);
    // What disconnect does: the registry entry goes, then the client closes.
    const auto disconnected = std::chrono::steady_clock::now();
    connected = false;
    (*slow)->close();
    const bool stopped = wait_until([&] { return ended.load(); }, 20s);
    const auto took = std::chrono::steady_clock::now() - disconnected;
    runner.join();
    ASSERT_TRUE(reading) << "the job never read";
    ASSERT_TRUE(stopped);
    EXPECT_ERROR(outcome, "conn.notConnected");
    // At once: far below the half minute the link needs for the rest.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5000);
  }
}

// A cancelled reading kills what it started on the server, at once and from
// another connection, while the server still holds its reply: the cursor
// (killCursors) during a getMore, the operation in flight (its connection's
// operations looked up, then killOp) during the first find.
TEST_F(CancelServerTest, CancelKillsTheReadingOnTheServer) {
  seed(db_, "items", 3000, [](int i) { return R"({"_id":)" + std::to_string(i) + R"(,"v":"x"})"; });
  testing::StallingStandIn standin(std::chrono::seconds(15), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  struct Case {
    const char* stalled;
    // The command that asks the server to stop, and what it names.
    std::function<bool(const mg::Json&)> kills;
  };
  const Case cases[] = {
      {"getMore", [](const mg::Json& body) { return body.contains("killCursors"); }},
      {"find",
       [](const mg::Json& body) {
         return (body.contains("currentOp") && body.contains("connectionId")) || body.contains("killOp");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stalled);
    auto slow = mongo::Client::create(standin.uri(), client_options());
    ASSERT_OK(slow);
    standin.stall(c.stalled);
    Recorder recorder;
    Status outcome;
    std::thread runner([&] {
      auto exported = export_body(**slow, items_export(), recorder.job(keeper_));
      outcome = exported ? Status{} : Status(fail(exported.error()));
    });
    const bool reached = standin.wait_held(20s);
    recorder.token.cancel();
    runner.join();
    // Asked while the stalled call still waits for its reply.
    const bool killed = standin.saw_while_held(c.kills, 10s);
    standin.release();
    ASSERT_TRUE(reached) << "the export never sent a " << c.stalled;
    EXPECT_ERROR(outcome, "job.cancelled");
    EXPECT_TRUE(killed) << "nothing asked the server to stop";
    (*slow)->close();
  }
}

// A batch wholly sent when its import is cancelled, which the server holds,
// is left to the keeper of left work: its worker thread is handed over, not
// detached, the collection stays fenced while the batch is unanswered, and
// once it is answered the worker is joined and the fence lifted.
TEST_F(CancelServerTest, AHeldBatchIsKeptFencedAndJoinedWhenAnswered) {
  write_inputs();
  testing::StallingStandIn standin(std::chrono::seconds(20), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  auto slow = mongo::Client::create(standin.uri(), client_options());
  ASSERT_OK(slow);
  standin.stall("insert");
  Recorder a;
  Result<ImportResult> outcome = ImportResult{};
  std::thread runner([&] { outcome = import_body(**slow, import_request("b.jsonl", true), a.job(keeper_)); });
  const bool held = standin.wait_held(20s);
  a.token.cancel();
  runner.join();
  ASSERT_TRUE(held) << "the import never sent a batch";
  ASSERT_OK(outcome);
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_EQ(outcome->inserted, 0u);
  EXPECT_GT(outcome->unknown, 0u) << "the held batch was wholly sent";
  EXPECT_GE(keeper_.left(), 1u) << "the held batch's worker was not handed over";
  // Fenced: a job on the collection would wait (here, cancelled at once).
  CancelToken given_up;
  given_up.cancel();
  EXPECT_ERROR(wait_for_fences(*fences_, db_, "target", mongo::Writer::import, given_up, {}), "job.cancelled");
  standin.release();
  EXPECT_TRUE(wait_until([this] { return keeper_.left() == 0; }, 20s)) << "the answered batch's worker was not joined";
  ASSERT_OK(wait_for_fences(*fences_, db_, "target", mongo::Writer::import, CancelToken(), {}));
  const auto stored = static_cast<std::uint64_t>(count("{}"));
  EXPECT_LE(stored, outcome->unknown);
  (*slow)->close();
}

// A batch wholly sent stays fenced however long its reply takes: no timer
// lifts the fence and no timer closes its connection (closing it would not
// undo what the server already has). Held past the bound after which left
// work without a fence is closed (the application's clock stepped past it:
// the piece that writes nothing, handed over beside it, is closed), the
// batch still lands whole once it is answered, and only then does the
// fence lift.
TEST_F(CancelServerTest, NoTimerLiftsTheFenceOfABatchWhollySent) {
  auto clock = std::make_shared<ManualClock>();
  mg::testing::AppHarness app(mg::testing::closed_env()->with_clock(clock));
  ASSERT_NE(app.runtime(), nullptr);
  // The application's keeper, whose bounds pass on its clock.
  LeftWorkKeeper& keeper = *app.runtime()->left_work();
  write_inputs();
  testing::StallingStandIn standin(std::chrono::seconds(30), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  auto slow = mongo::Client::create(standin.uri(), client_options());
  ASSERT_OK(slow);
  standin.stall("insert");
  Recorder a;
  Result<ImportResult> outcome = ImportResult{};
  std::thread runner([&] { outcome = import_body(**slow, import_request("b.jsonl", true), a.job(keeper)); });
  const bool held = standin.wait_held(20s);
  a.token.cancel();
  runner.join();
  ASSERT_TRUE(held) << "the import never sent a batch";
  ASSERT_OK(outcome);
  ASSERT_GT(outcome->unknown, 0u);
  testing::HeldPiece unfenced;
  const Deadline handed = clock->now();
  keeper.hand_over(unfenced.left_work());
  ASSERT_TRUE(wait_until([&] { return clock->next_wake() == handed + kLeftWorkBound; }));
  clock->advance(kLeftWorkBound + 7s);
  EXPECT_TRUE(wait_until([&] { return unfenced.closed(); })) << "the bound did not pass on the keeper's clock";
  EXPECT_TRUE(wait_until([&] { return keeper.left() == 1; }));
  EXPECT_TRUE(fences_->is_fenced(db_, "target")) << "a timer lifted the fence of a batch still unanswered";
  EXPECT_GE(keeper.left(), 1u) << "a timer ended the batch's worker";
  standin.release();
  EXPECT_TRUE(wait_until([&] { return keeper.left() == 0; }, 20s));
  EXPECT_FALSE(fences_->is_fenced(db_, "target"));
  EXPECT_EQ(static_cast<std::uint64_t>(count("{}")), outcome->unknown) << "the held batch did not land whole";
  (*slow)->close();
}

// The writers outside the jobs honour the fence of a cancelled import's
// held batch: the data view's drops wait until the batch's reply has come,
// so the collection does not come back after its drop; a writer whose wait
// the user cancels is told so ("docs.fenceWaitCancelled") and writes
// nothing beside batches that may still land. The wait names the import.
TEST_F(CancelServerTest, TheDataViewsWritersWaitForACancelledImportsHeldBatch) {
  write_inputs();
  testing::StallingStandIn standin(std::chrono::seconds(30), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  auto slow = mongo::Client::create(standin.uri(), client_options());
  ASSERT_OK(slow);
  state::AppState app;
  app.connections.with_write([&](auto& map) {
    map.insert_or_assign("direct", state::ConnectionEntry{"direct", SecretString(), client_});
  });
  struct Case {
    const char* name;
    // Whether the held batch is answered while the writer waits.
    bool answered;
    std::function<Status()> write;
  };
  const std::vector<Case> cases = {
      {"drop_collection", true, [&] { return data::drop_collection(app, "direct", db_, "target"); }},
      // The connection's own command: what it writes is read from it.
      {"run_command drop", true,
       [&]() -> Status {
         TRY(connections::run_command(app, "direct", db_, "{drop: 'target'}"));
         return {};
       }},
      // An index built meanwhile (unique) could refuse part of the batch.
      {"create_index", false,
       [&]() -> Status {
         TRY(data::create_index(app, "direct", db_, "target", "{src: 1}", std::string_view("{unique: true}")));
         return {};
       }},
      {"create_collection", false, [&] { return data::create_collection(app, "direct", db_, "target", {}); }},
      {"drop_database", false, [&] { return data::drop_database(app, "direct", db_); }},
      {"delete_many", false,
       [&]() -> Status {
         TRY(data::delete_many(app, "direct", db_, "target", "{}"));
         return {};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin.stall("insert");
    Recorder a;
    Result<ImportResult> outcome = ImportResult{};
    std::thread runner([&] { outcome = import_body(**slow, import_request("b.jsonl", true), a.job(keeper_)); });
    const bool held = standin.wait_held(20s);
    a.token.cancel();
    runner.join();
    ASSERT_TRUE(held) << "the import never sent a batch";
    ASSERT_OK(outcome);
    ASSERT_GT(outcome->unknown, 0u) << "the held batch was wholly sent";
    EXPECT_TRUE(fences_->is_fenced(db_, "target"));

    std::atomic<bool> returned{false};
    Status written;
    std::thread writer([&] {
      written = c.write();
      returned = true;
    });
    std::vector<state::FenceWait> waits;
    EXPECT_TRUE(wait_until([&] {
      waits = fences_->fence_waits();
      return !waits.empty();
    }));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(returned.load()) << "the writer did not wait for the held batch";
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].fence.what, mongo::Writer::import);
    EXPECT_EQ(waits[0].fence.ns(), db_ + ".target");
    EXPECT_EQ(waits[0].fence.documents, outcome->unknown);
    if (c.answered) {
      standin.release();
    } else {
      EXPECT_TRUE(fences_->cancel_fence_wait(waits[0].wait_id));
    }
    writer.join();
    standin.release();
    if (c.answered) {
      ASSERT_OK(written);
      EXPECT_TRUE(wait_until([this] { return keeper_.left() == 0; }, 20s));
      // The batch landed before the drop: nothing of it is left.
      EXPECT_EQ(count("{}"), 0) << "the cancelled import's batch landed after the drop";
    } else {
      EXPECT_ERROR(written, "docs.fenceWaitCancelled");
      EXPECT_TRUE(wait_until([this] { return keeper_.left() == 0; }, 20s));
      // Nothing was written: the batch landed, and no drop or delete followed.
      EXPECT_EQ(static_cast<std::uint64_t>(count("{}")), outcome->unknown) << "a cancelled wait wrote";
    }
  }
  (*slow)->close();
}

// The exit's wait for left work waits for a server clean-up under way (a
// killCursors that the server holds) until it has ended, and a clean-up
// that outlasts the wait's bound does not hold it beyond that bound. The
// wait is the exit's (LeftWorkKeeper::end), given a bound shorter than the
// exit's kExitWait so that the test does not sleep for long.
TEST_F(CancelServerTest, TheExitsWaitForLeftWorkEndsWithItOrWithinItsBound) {
  constexpr auto kBound = 900ms;
  testing::StallingStandIn standin(std::chrono::seconds(20), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  auto client = mongo::Client::create(standin.uri(), client_options());
  ASSERT_OK(client);
  for (bool released : {true, false}) {
    SCOPED_TRACE(released ? "released while the exit waits" : "held past the bound");
    standin.stall("killCursors");
    // A cursor to kill: the clean-up sends killCursors at once.
    clean_up_on_server(keeper_, *client, "exitdb", "items", 4242, 0);
    ASSERT_TRUE(standin.wait_held(20s)) << "the clean-up never reached the server";
    std::thread answer([&] {
      if (released) standin.release();
    });
    const auto exiting = std::chrono::steady_clock::now();
    const std::size_t left = keeper_.end(deadline_after(kBound));
    const auto took = std::chrono::steady_clock::now() - exiting;
    answer.join();
    standin.release();
    // Released, the clean-up ended within the wait; held, it was still
    // running when the bound let the exit go on.
    EXPECT_EQ(left, released ? 0u : 1u);
    EXPECT_LT(took, kBound + 2s);
    if (!released) {
      EXPECT_GE(took, kBound - 50ms);
    }
    EXPECT_TRUE(wait_until([this] { return keeper_.left() == 0; }, 20s));
  }
  (*client)->close();
}

// A disconnect during an import ends the import, but never closes a socket
// under a batch wholly sent: the batch gets its reply, and the collection
// stays fenced until it has come. The next import with dropFirst, on
// another (direct) connection, waits for it and ends with none of the
// first import's documents; the same after a cancel and then the
// disconnect.
TEST_F(CancelServerTest, ADisconnectLeavesAHeldBatchFencedUntilItIsAnswered) {
  write_inputs();
  testing::StallingStandIn standin(std::chrono::seconds(30), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  for (bool cancel_first : {false, true}) {
    SCOPED_TRACE(cancel_first ? "cancel, then disconnect" : "disconnect");
    const std::string coll = cancel_first ? "cancelled_closed" : "closed";
    auto slow = mongo::Client::create(standin.uri(), client_options());
    ASSERT_OK(slow);
    standin.stall("insert");
    Recorder a;
    Result<ImportResult> first = ImportResult{};
    std::thread runner([&] { first = import_body(**slow, import_request("a.jsonl", true, coll), a.job(keeper_)); });
    const bool held = standin.wait_held(20s);
    if (cancel_first) a.token.cancel();
    (*slow)->close();
    ASSERT_TRUE(held) << "the import never sent a batch";

    Recorder b;
    Result<ImportResult> second = ImportResult{};
    std::atomic<bool> returned{false};
    std::thread next([&] {
      second = import_body(*client_, import_request("b.jsonl", true, coll), b.job(keeper_));
      returned = true;
    });
    EXPECT_TRUE(wait_until([&] { return !fences_->fence_waits().empty(); })) << "the next import did not wait";
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(returned.load()) << "the next import did not wait for the held batch";
    standin.release();
    next.join();
    runner.join();
    ASSERT_OK(second);
    EXPECT_EQ(second->inserted, static_cast<std::uint64_t>(kDocs));
    EXPECT_EQ(count(R"({"src": "A"})", coll), 0) << "the first import's batch landed in the next one's collection";
    EXPECT_EQ(count("{}", coll), kDocs);
    if (first) {
      EXPECT_TRUE(first->cancelled);
    } else {
      EXPECT_ERROR(first, "conn.notConnected");
    }
  }
}

// A disconnect under an import whose batch the server holds ends the job
// with "conn.notConnected", and says how many documents may still land
// while that batch's reply has not come.
TEST_F(CancelServerTest, ADisconnectSaysWhatMayStillLand) {
  write_inputs();
  testing::StallingStandIn standin(std::chrono::seconds(30), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  auto slow = mongo::Client::create(standin.uri(), client_options());
  ASSERT_OK(slow);
  standin.stall("insert");
  Recorder a;
  Result<ImportResult> first = ImportResult{};
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    first = import_body(**slow, import_request("a.jsonl", true, "disconnected"), a.job(keeper_));
    returned = true;
  });
  ASSERT_TRUE(standin.wait_held(20s)) << "the import never sent a batch";
  (*slow)->close();
  const bool ended_before_reply = wait_until([&] { return returned.load(); }, 5s);
  standin.release();
  runner.join();
  ASSERT_FALSE(first.has_value());
  EXPECT_ERROR(first, "conn.notConnected");
  if (ended_before_reply) {
    ASSERT_TRUE(first.error().params().contains("unknown")) << first.error().to_text();
    EXPECT_EQ(first.error().params().at("unknown"), "1000");
  }
}

// A link that breaks once the server's side has a batch whole leaves the
// batch's outcome unknown: the import fails at once and says how many
// documents may still land ("unknown"), and the collection stays fenced
// until the program ends. The data view's drop waits for it (here, until
// its wait is cancelled), so the batch that lands late is not dropped
// under the user's eyes and does not come back after a drop.
TEST_F(CancelServerTest, ABrokenLinkFencesItsBatchAndSaysWhatMayStillLand) {
  write_inputs();
  testing::StallingStandIn standin(std::chrono::seconds(30), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  auto slow = mongo::Client::create(standin.uri(), client_options());
  ASSERT_OK(slow);
  const std::string coll = "broken";
  standin.stall("insert", /*break_link=*/true);
  Recorder a;
  Result<ImportResult> outcome = ImportResult{};
  std::thread runner([&] { outcome = import_body(**slow, import_request("b.jsonl", true, coll), a.job(keeper_)); });
  ASSERT_TRUE(standin.wait_held(20s)) << "the import never sent a batch";
  runner.join();
  ASSERT_FALSE(outcome.has_value()) << "the import went on over a broken link";
  const auto& params = outcome.error().params();
  ASSERT_TRUE(params.contains("unknown")) << outcome.error().to_text();
  EXPECT_EQ(params.at("unknown"), "1000");
  EXPECT_TRUE(fences_->is_fenced(db_, coll));

  state::AppState app;
  app.connections.with_write([&](auto& map) {
    map.insert_or_assign("direct", state::ConnectionEntry{"direct", SecretString(), client_});
  });
  std::atomic<bool> returned{false};
  Status dropped;
  std::thread writer([&] {
    dropped = data::drop_collection(app, "direct", db_, coll);
    returned = true;
  });
  std::vector<state::FenceWait> waits;
  EXPECT_TRUE(wait_until([&] {
    waits = fences_->fence_waits();
    return !waits.empty();
  }));
  standin.release();
  // The batch has landed; its outcome was unknown to the program, whose
  // fence stays.
  EXPECT_TRUE(wait_until([&] { return count("{}", coll) == 1000; }, 20s));
  EXPECT_FALSE(returned.load()) << "the drop did not wait for the batch of the broken link";
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].fence.ns(), db_ + "." + coll);
  EXPECT_EQ(waits[0].fence.documents, 1000u);
  EXPECT_TRUE(fences_->cancel_fence_wait(waits[0].wait_id));
  writer.join();
  EXPECT_ERROR(dropped, "docs.fenceWaitCancelled");
  EXPECT_EQ(count("{}", coll), 1000);
  (*slow)->close();
}

// A write on a pooled connection whose caller stops waiting (a page gone, a
// cancel: the token bound to its thread) keeps its socket once its message
// is wholly sent: its reply comes, and the fence it held lifts then. A
// socket cut under it would leave its outcome unknown and its namespace
// fenced until the program ends, though the server ran the write.
TEST_F(CancelServerTest, ACancelledPooledWriteIsAnsweredAndItsFenceLifts) {
  testing::StallingStandIn standin(std::chrono::seconds(30), MG_TRANSFER_STANDIN_FIXTURES);
  ASSERT_TRUE(standin.ok());
  auto slow = mongo::Client::create(standin.uri(), client_options());
  ASSERT_OK(slow);
  const std::string coll = "pooled";
  state::AppState app;
  app.connections.with_write([&](auto& map) {
    map.insert_or_assign("direct", state::ConnectionEntry{"direct", SecretString(), client_});
    map.insert_or_assign("slow", state::ConnectionEntry{"slow", SecretString(), *slow});
  });
  ASSERT_OK(data::insert_documents(app, "direct", db_, coll, "[{_id: 1}, {_id: 2}]"));
  standin.stall("delete");
  CancelToken caller;
  Result<std::uint64_t> deleted = std::uint64_t{0};
  std::thread writer([&] {
    const mongo::CancelScope scope(caller);
    deleted = data::delete_many(app, "slow", db_, coll, "{}");
  });
  ASSERT_TRUE(standin.wait_held(20s)) << "the delete never reached the server";
  caller.cancel();
  EXPECT_TRUE(wait_until([&] { return fences_->is_fenced(db_, coll); })) << "a write whose caller left fenced nothing";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count("{}", coll), 2);
  standin.release();
  writer.join();
  EXPECT_TRUE(wait_until([&] { return !fences_->is_fenced(db_, coll); }, 20s))
      << "the fence of a write that was answered stayed: its socket was cut under it";
  EXPECT_EQ(count("{}", coll), 0);
  (*slow)->close();
}

}  // namespace
}  // namespace mg::transfer
