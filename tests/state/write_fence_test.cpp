#include "state/write_fence.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/file_ops.hpp"
#include "state/unfinished_writes.hpp"
#include "testing.hpp"

namespace mg::state {
namespace {

using namespace std::chrono_literals;

// What a test's watcher of `fences` was told, readable from any thread.
class Told {
 public:
  explicit Told(WriteFences& fences)
      : watch_(fences.watch_fence_waits([this](const FenceWait& w) {
          std::lock_guard<std::mutex> lock(mutex_);
          seen_.push_back(w);
        })) {}
  std::vector<FenceWait> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // The id of the first wait told as begun, once one is.
  std::string first_wait() {
    std::string id;
    EXPECT_TRUE(mg::testing::wait_until([&] {
      auto all = seen();
      if (!all.empty()) id = all.front().wait_id;
      return !all.empty();
    }));
    return id;
  }

 private:
  std::mutex mutex_;
  std::vector<FenceWait> seen_;
  FenceWatch watch_;
};

// A writer of a fenced namespace waits, with no time bound, until the
// fence's holder lets go, and then goes on; its wait is listed and told at
// its start (the fence it found, who waits) and at its end. A fence on a
// collection holds that collection and its database's drop; a fence on a
// whole database (a held database drop) holds every collection of it;
// other namespaces are not held and are told nothing.
TEST(WriteFenceTest, WritersWaitUntilTheHolderLetsGo) {
  const auto fences = WriteFences::make();
  struct Case {
    FencedNamespace fence;
    const char* coll;  // what the writer writes in "shop"
    bool held;
  };
  const Case cases[] = {
      {{"shop", "orders", mongo::Writer::import, 1000}, "orders", true},
      {{"shop", "orders", mongo::Writer::import, 1000}, "", true},
      {{"shop", "orders", mongo::Writer::import, 1000}, "items", false},
      {{"other", "orders", mongo::Writer::import, 1000}, "orders", false},
      {{"shop", "", mongo::Writer::restore, 0}, "items", true},
      {{"shop", "", mongo::Writer::restore, 0}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fence.ns() + " / shop." + c.coll);
    Told told(*fences);
    FenceHold hold = fences->hold_fence(c.fence);
    EXPECT_EQ(fences->is_fenced("shop", c.coll), c.held);
    if (!c.held) {
      ASSERT_OK(fences->wait_for_fence("shop", c.coll, mongo::Writer::delete_many, CancelToken()));
      EXPECT_TRUE(told.seen().empty());
      EXPECT_TRUE(fences->fence_waits().empty());
      continue;
    }
    std::atomic<bool> returned{false};
    Status written = fail(AppError("other"));
    std::thread writer([&] {
      written = fences->wait_for_fence("shop", c.coll, mongo::Writer::drop_collection, CancelToken());
      returned = true;
    });
    const std::string id = told.first_wait();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned.load()) << "the writer did not wait for the fence";
    auto waits = fences->fence_waits();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].wait_id, id);
    EXPECT_EQ(waits[0].writer, mongo::Writer::drop_collection);
    EXPECT_EQ(writer_name(waits[0].writer), "dropCollection");
    EXPECT_EQ(waits[0].fence.ns(), c.fence.ns());
    EXPECT_EQ(waits[0].fence.what, c.fence.what);
    EXPECT_EQ(waits[0].fence.documents, c.fence.documents);
    EXPECT_FALSE(waits[0].ended);
    hold.release();
    writer.join();
    ASSERT_OK(written);
    auto seen = told.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].wait_id, id);
    EXPECT_TRUE(seen[1].ended);
    EXPECT_TRUE(fences->fence_waits().empty());
    EXPECT_FALSE(fences->is_fenced("shop", c.coll));
  }
}

// A wait ends, whatever else holds the fence, when the user cancels it (the
// writer is told "docs.fenceWaitCancelled", with the fence's namespace and
// job) or when the writer's caller goes (its token: "job.cancelled"); its
// end is told either way. A cancel of a wait that is not waiting finds
// nothing; the fence stays until its holder lets go.
TEST(WriteFenceTest, AWaitEndsWhenTheUserOrTheCallerCancelsIt) {
  const auto fences = WriteFences::make();
  FenceHold hold = fences->hold_fence({"shop", "orders", mongo::Writer::import, 1000});
  for (bool by_user : {true, false}) {
    SCOPED_TRACE(by_user ? "the user" : "the caller");
    Told told(*fences);
    CancelToken caller;
    Status written;
    std::thread writer(
        [&] { written = fences->wait_for_fence("shop", "orders", mongo::Writer::insert_documents, caller); });
    const std::string id = told.first_wait();
    if (by_user) {
      EXPECT_TRUE(fences->cancel_fence_wait(id));
    } else {
      caller.cancel();
    }
    writer.join();
    if (by_user) {
      EXPECT_ERROR(written, "docs.fenceWaitCancelled");
      EXPECT_EQ(written.error().params().at("ns"), "shop.orders");
      EXPECT_EQ(written.error().params().at("what"), "import");
    } else {
      EXPECT_ERROR(written, "job.cancelled");
    }
    auto seen = told.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].ended);
    EXPECT_FALSE(fences->cancel_fence_wait(id)) << "a wait that has ended was cancelled";
    EXPECT_TRUE(fences->fence_waits().empty());
  }
  EXPECT_FALSE(fences->cancel_fence_wait("fence-wait-unknown"));
  EXPECT_TRUE(fences->is_fenced("shop", "orders"));
  // A cancelled caller whose namespace is not fenced writes: nothing holds
  // it back.
  CancelToken gone;
  gone.cancel();
  ASSERT_OK(fences->wait_for_fence("shop", "items", mongo::Writer::insert_documents, gone));
}

// Two holds on one collection: it stays fenced until both have let go;
// moving a hold hands it on without lifting it.
TEST(WriteFenceTest, AFenceLiftsWhenItsLastHoldGoes) {
  const auto fences = WriteFences::make();
  FenceHold first = fences->hold_fence({"shop", "orders", mongo::Writer::restore, 1});
  FenceHold second = fences->hold_fence({"shop", "orders", mongo::Writer::import, 2});
  FenceHold moved = std::move(first);
  EXPECT_EQ(fences->fenced_namespaces().size(), 2u);
  moved.release();
  EXPECT_TRUE(fences->is_fenced("shop", "orders"));
  second = FenceHold();
  EXPECT_FALSE(fences->is_fenced("shop", "orders"));
}

// A write in flight holds what it writes, but holds no one back while its
// caller still waits for its reply: once that caller stops waiting (its
// token cancelled, its connection closed) the write fences the namespace
// until its reply has come, and a write whose outcome stays unknown
// (left) fences it until the program ends. A writer's own writes never
// hold it back.
TEST(WriteFenceTest, AWriteFencesOnceItsCallerNoLongerWaitsForIt) {
  const auto fences = WriteFences::make();
  struct Case {
    const char* name;
    std::function<void(const CancelToken& caller, std::atomic<bool>& closed, FenceHold& hold)> end_the_wait;
    bool left;
  };
  const Case cases[] = {
      {"the caller is cancelled", [](const CancelToken& caller, auto&, auto&) { caller.cancel(); }, false},
      {"the connection is closed", [](const CancelToken&, std::atomic<bool>& closed, auto&) { closed = true; }, false},
      {"the outcome stays unknown", [](const CancelToken&, auto&, FenceHold& hold) { hold.leave(); }, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string coll = "gate" + std::to_string(n++);
    const CancelToken caller;
    auto closed = std::make_shared<std::atomic<bool>>(false);
    FenceHold hold = fences->hold_write({"shop", coll, mongo::Writer::import, 1000}, {caller, closed, {caller, {}}});
    EXPECT_FALSE(fences->is_fenced("shop", coll)) << "a write whose caller waits held others back";
    ASSERT_OK(fences->wait_for_fence("shop", coll, mongo::Writer::drop_collection, CancelToken()));
    EXPECT_EQ(fences->fenced_namespaces().size(), 1u) << "the exit would not know of the write in flight";
    c.end_the_wait(caller, *closed, hold);
    EXPECT_TRUE(fences->is_fenced("shop", coll));
    // The write's own job is not held back by it.
    ASSERT_OK(fences->wait_for_fence("shop", coll, mongo::Writer::import, CancelToken(), WriteOwner{caller, {}}));
    hold.release();
    EXPECT_EQ(fences->is_fenced("shop", coll), c.left) << "the fence of an unknown outcome lifted, or another stayed";
  }
}

// "Mine" is one piece of work: a job's own writes pass each other, and so
// does the same write sent once more (its retry key); every other writer
// waits for a fence whose caller stopped waiting, the writes of the same
// page (one token for all its calls) included.
TEST(WriteFenceTest, OnlyOneJobsOwnWritesPassEachOther) {
  const auto fences = WriteFences::make();
  Told told(*fences);
  const CancelToken page;
  const CancelToken job;
  auto closed = std::make_shared<std::atomic<bool>>(false);
  FenceHold by_page =
      fences->hold_write({"shop", "orders", mongo::Writer::insert_documents, 5}, {page, closed, {{}, "k1"}});
  FenceHold by_job = fences->hold_write({"shop", "items", mongo::Writer::import, 1000}, {job, closed, {job, {}}});
  // The page's connection is closed under its insert: the insert's reply
  // may still come.
  *closed = true;
  ASSERT_TRUE(fences->is_fenced("shop", "orders"));
  // The job's next batch, and the page's insert sent once more, pass.
  ASSERT_OK(fences->wait_for_fence("shop", "items", mongo::Writer::import, job, WriteOwner{job, {}}));
  ASSERT_OK(fences->wait_for_fence("shop", "orders", mongo::Writer::insert_documents, page, WriteOwner{{}, "k1"}));
  EXPECT_TRUE(told.seen().empty());
  // The same page's drop, and another job's batch, wait.
  std::atomic<int> done{0};
  std::thread drop([&] {
    EXPECT_OK(fences->wait_for_fence("shop", "orders", mongo::Writer::drop_collection, page, WriteOwner{}));
    ++done;
  });
  std::thread other([&] {
    const CancelToken other_job;
    EXPECT_OK(fences->wait_for_fence("shop", "items", mongo::Writer::import, other_job, WriteOwner{other_job, {}}));
    ++done;
  });
  EXPECT_TRUE(mg::testing::wait_until([&] { return fences->fence_waits().size() == 2; }));
  EXPECT_EQ(done.load(), 0) << "a write of the same page or of another job passed a fence it does not own";
  by_page.release();
  by_job.release();
  drop.join();
  other.join();
  EXPECT_EQ(done.load(), 2);
}

// A write of unknown outcome is asked of its server while a writer waits
// for it: "still there" keeps the fence, "settled" lifts it for good; a
// server that cannot tell (or a write with nothing to ask) lets the user
// go ahead knowingly, past that fence alone, which stays for the others.
TEST(WriteFenceTest, AnUnknownOutcomeIsAskedOfItsServer) {
  const auto fences = WriteFences::make();
  Told told(*fences);
  std::atomic<int> asked{0};
  std::atomic<bool> can_tell{true};
  std::vector<Question> questions;
  std::mutex mutex;
  FenceWatch asker = fences->add_asker([&](const Question& q, const CancelToken&) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      questions.push_back(q);
    }
    if (!can_tell) return Answer::cannot_tell;
    return ++asked < 3 ? Answer::still_there : Answer::settled;
  });
  {
    FenceHold hold =
        fences->hold_write({"shop", "orders", mongo::Writer::insert_documents, 5}, {CancelToken(), nullptr, {}});
    hold.leave(Question{"relay:1", "65f0a1b2c3d4e5f601234567", 17});
  }
  ASSERT_TRUE(fences->is_fenced("shop", "orders"));
  ASSERT_OK(fences->wait_for_fence("shop", "orders", mongo::Writer::drop_collection, CancelToken()));
  EXPECT_EQ(asked.load(), 3) << "the fence lifted before its server said the write was over";
  EXPECT_FALSE(fences->is_fenced("shop", "orders"));
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.front().process_id, "65f0a1b2c3d4e5f601234567");
    EXPECT_EQ(questions.front().connection_id, 17);
  }
  for (const bool with_question : {true, false}) {
    SCOPED_TRACE(with_question);
    can_tell = false;
    const std::string coll = with_question ? "a" : "b";
    {
      FenceHold hold = fences->hold_write({"shop", coll, mongo::Writer::import, 9}, {CancelToken(), nullptr, {}});
      if (with_question) {
        hold.leave(Question{"relay:1", "65f0a1b2c3d4e5f601234567", 18});
      } else {
        hold.leave();
      }
    }
    std::atomic<bool> passed{false};
    std::thread writer([&] {
      EXPECT_OK(fences->wait_for_fence("shop", coll, mongo::Writer::drop_collection, CancelToken()));
      passed = true;
    });
    std::string wait_id;
    EXPECT_TRUE(mg::testing::wait_until([&] {
      for (const FenceWait& w : told.seen()) {
        if (w.may_go_ahead && !w.ended && w.fence.coll == coll) wait_id = w.wait_id;
      }
      return !wait_id.empty();
    })) << "the notice never offered to go ahead";
    EXPECT_FALSE(passed.load());
    EXPECT_TRUE(fences->go_ahead_fence_wait(wait_id));
    writer.join();
    EXPECT_TRUE(passed.load());
    EXPECT_TRUE(fences->is_fenced("shop", coll)) << "going ahead lifted the fence for every writer";
  }
  // A wait for a write whose reply is still awaited cannot go ahead.
  FenceHold awaited = fences->hold_fence({"shop", "c", mongo::Writer::import, 1});
  std::thread writer([&] { (void)fences->wait_for_fence("shop", "c", mongo::Writer::drop_collection, CancelToken()); });
  ASSERT_TRUE(mg::testing::wait_until([&] { return fences->fence_waits().size() == 1; }));
  EXPECT_FALSE(fences->go_ahead_fence_wait(fences->fence_waits().front().wait_id));
  awaited.release();
  writer.join();
}

// Each application's fences are its own: a hold on one holds no writer of
// another, and the watchers of one are told nothing of the other's waits.
// A hold keeps its fences alive after their maker has let go of them, and
// lets go of them with its fence.
TEST(WriteFenceTest, FencesOfOneApplicationHoldNothingOfAnother) {
  const auto mine = WriteFences::make();
  const auto theirs = WriteFences::make();
  Told told(*theirs);
  FenceHold hold = mine->hold_fence({"shop", "orders", mongo::Writer::import, 1000});
  EXPECT_TRUE(mine->is_fenced("shop", "orders"));
  EXPECT_FALSE(theirs->is_fenced("shop", "orders"));
  ASSERT_OK(theirs->wait_for_fence("shop", "orders", mongo::Writer::drop_collection, CancelToken()));
  EXPECT_TRUE(told.seen().empty());
  EXPECT_TRUE(theirs->fenced_namespaces().empty());

  std::weak_ptr<WriteFences> made;
  FenceHold kept;
  {
    const auto fences = WriteFences::make();
    made = fences;
    kept = fences->hold_fence({"shop", "orders", mongo::Writer::restore, 1});
  }
  ASSERT_FALSE(made.expired()) << "a hold outlived its fences";
  EXPECT_TRUE(made.lock()->is_fenced("shop", "orders"));
  kept.release();
  EXPECT_TRUE(made.expired());
}

// The exit's record of what it could not know adds to an earlier run's,
// keeps the newest kMostUnfinishedWrites, and reads back as written; a
// missing or broken file reads as none.
TEST(UnfinishedWritesTest, RecordAddsReadsAndDismisses) {
  mg::testing::TempDir dir;
  FileOps& files = system_file_ops();
  EXPECT_TRUE(read_unfinished_writes(dir.path(), files).empty());
  ASSERT_OK(record_unfinished_writes(dir.path(), {}, files, 1));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kUnfinishedWritesFile));
  ASSERT_OK(record_unfinished_writes(dir.path(), {{"shop", "orders", mongo::Writer::import, 1500}}, files, 10));
  ASSERT_OK(record_unfinished_writes(dir.path(), {{"shop", "items", mongo::Writer::delete_many, 3}}, files, 20));
  UnfinishedWrites record(dir.path(), files, *real_clock());
  auto read = read_unfinished_writes(dir.path(), files);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].db, "shop");
  EXPECT_EQ(read[0].coll, "orders");
  EXPECT_EQ(read[0].what, "import");
  EXPECT_EQ(read[0].documents, 1500u);
  EXPECT_EQ(read[0].at_ms, 10);
  EXPECT_EQ(read[1].coll, "items");
  EXPECT_EQ(read[1].what, "deleteMany");

  // A record an earlier version wrote reads back with the names it holds,
  // one no writer goes by now included, and the exit adds to it.
  ASSERT_OK(record.dismiss());
  std::ofstream(dir.path() / kUnfinishedWritesFile)
      << R"([{"db": "shop", "coll": "orders", "what": "job", "documents": 4, "atMs": 2}])";
  ASSERT_OK(record_unfinished_writes(dir.path(), {{"shop", "items", mongo::Writer::tool_update, 1}}, files, 25));
  read = read_unfinished_writes(dir.path(), files);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].what, "job");
  EXPECT_FALSE(read[0].kept_aside.has_value());
  EXPECT_EQ(read[1].what, "toolUpdate");

  std::vector<FencedNamespace> lots(kMostUnfinishedWrites,
                                    FencedNamespace{"db", "c", mongo::Writer::insert_documents, 1});
  ASSERT_OK(record_unfinished_writes(dir.path(), lots, files, 30));
  read = read_unfinished_writes(dir.path(), files);
  ASSERT_EQ(read.size(), kMostUnfinishedWrites);
  EXPECT_EQ(read.front().at_ms, 30) << "the oldest entries go first";

  EXPECT_EQ(record.list().size(), kMostUnfinishedWrites);
  ASSERT_OK(record.dismiss());
  EXPECT_TRUE(record.list().empty());
}

// A record that cannot be read is never overwritten: the next reader (the
// start's listing, or the exit adding to it) keeps it aside under a name of
// its own beside it and lists an entry that names it; a second unreadable
// record gets a name of its own too.
TEST(UnfinishedWritesTest, AnUnreadableRecordIsKeptAsideAndSaid) {
  mg::testing::TempDir dir;
  FileOps& files = system_file_ops();
  const auto record = dir.path() / kUnfinishedWritesFile;
  const std::string broken[] = {"{not json", R"([{"db": "shop"}])", R"([{"db": 1, "coll": "orders"}])"};
  std::set<std::string> kept;
  for (const std::string& text : broken) {
    SCOPED_TRACE(text);
    std::ofstream(record) << text;
    auto read = read_unfinished_writes(dir.path(), files, 1765700000000);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_TRUE(read[0].kept_aside.has_value());
    EXPECT_TRUE(read[0].kept_aside->starts_with("unfinished-writes.json.unreadable-1765700000000"));
    EXPECT_TRUE(kept.insert(*read[0].kept_aside).second) << "a record kept aside was overwritten";
    std::ifstream aside(dir.path() / *read[0].kept_aside);
    std::string bytes((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, text);
    // The exit adds to the record that names it.
    ASSERT_OK(record_unfinished_writes(dir.path(), {{"shop", "orders", mongo::Writer::import, 7}}, files, 5));
    read = read_unfinished_writes(dir.path(), files);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0].kept_aside.has_value());
    EXPECT_EQ(read[1].coll, "orders");
    ASSERT_OK(UnfinishedWrites(dir.path(), files, *real_clock()).dismiss());
  }
  // The record the exit finds unreadable is kept aside too.
  std::ofstream(record) << "[";
  ASSERT_OK(record_unfinished_writes(dir.path(), {{"shop", "items", mongo::Writer::restore, 3}}, files, 9));
  auto read = read_unfinished_writes(dir.path(), files);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(read[0].kept_aside.has_value());
  EXPECT_EQ(read[1].coll, "items");
}

}  // namespace
}  // namespace mg::state
