// The door judges what each message sends, whoever sends it: the same
// page's later writes wait for a write it left on its way; a cursor's
// write stage waits; a command's own $db is where it writes; a broken
// link's fence stays until the user goes ahead knowingly where the server
// cannot say. The stand-in in front of the test server holds or breaks the
// write.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bson_json.hpp"
#include "mongo/cancel_scope.hpp"
#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"
#include "server_fixture.hpp"
#include "testing.hpp"
#include "tests/transfer/stalling_standin.hpp"

namespace mg::mongo {
namespace {

using namespace std::chrono_literals;
using testing::doc_from_json;
using testing::ServerTest;

class DoorTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    auto direct = Client::create(mg::testing::test_server_uri(), {.fences = fences_});
    ASSERT_OK(direct);
    direct_ = *direct;
  }

  // Inserts `n` documents into `coll` through `client` on a thread bound
  // to `token`, as a page's call is.
  std::thread insert_on(Client& client, const std::string& coll, int n, const CancelToken& token,
                        Result<std::vector<Value>>& result) {
    return std::thread([&client, coll, n, token, &result, db = db_] {
      const CancelScope scope(token);
      std::vector<bson::Document> docs;
      docs.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) docs.push_back(doc_from_json(R"({"late": true})"));
      std::vector<const bson_t*> ptrs;
      ptrs.reserve(docs.size());
      for (const auto& d : docs) ptrs.push_back(&d.get());
      auto lease = client.lease();
      result = lease ? insert_many(*lease, db, coll, ptrs) : Result<std::vector<Value>>(std::unexpected(lease.error()));
    });
  }

  // Runs `work` on a thread bound to `token`; `done` is set when it returns.
  std::thread write_on(const CancelToken& token, std::atomic<bool>& done, std::function<void(Lease&)> work) {
    return std::thread([this, token, &done, work = std::move(work)] {
      const CancelScope scope(token);
      auto lease = direct_->lease();
      EXPECT_OK(lease);
      if (lease) work(*lease);
      done = true;
    });
  }

  std::int64_t count(const std::string& coll) {
    auto lease = direct_->lease();
    EXPECT_OK(lease);
    const bson::Document all;
    auto n = count_documents(*lease, db_, coll, all.get());
    return n ? *n : -1;
  }

  std::shared_ptr<WriteFences> fences_ = WriteFences::make();
  std::shared_ptr<Client> direct_;
};

// One page makes every call with one token. Its insert held at the server
// and left by a disconnect fences the collection for that page's own drop,
// which waits for the insert's reply: the collection ends dropped, without
// the late documents.
TEST_F(DoorTest, TheSamePagesLaterWriteWaitsForAWriteItLeftOnItsWay) {
  transfer::testing::StallingStandIn standin(30s, MG_MONITOR_FIXTURES);
  ASSERT_TRUE(standin.ok());
  auto relayed = Client::create(standin.uri(), {.fences = fences_});
  ASSERT_OK(relayed);
  {
    std::vector<bson::Document> first;
    first.push_back(doc_from_json(R"({"early": true})"));
    auto lease = direct_->lease();
    ASSERT_OK(lease);
    ASSERT_OK(insert_many(*lease, db_, "c", std::vector<const bson_t*>{&first[0].get()}));
  }
  const CancelToken page;
  standin.stall("insert");
  Result<std::vector<Value>> inserted = std::vector<Value>{};
  std::thread insert = insert_on(**relayed, "c", 5, page, inserted);
  ASSERT_TRUE(standin.wait_held(10s));
  (*relayed)->close();

  std::atomic<bool> dropped{false};
  std::thread drop = write_on(page, dropped, [&](Lease& lease) {
    bson::Document command = doc_from_json(R"({"drop": "c"})");
    EXPECT_OK(run_command(lease, db_, command.get()));
  });
  EXPECT_TRUE(mg::testing::wait_until([&] { return fences_->fence_waits().size() == 1; }))
      << "the page's drop did not wait for the page's insert left on its way";
  EXPECT_FALSE(dropped.load());
  standin.release();
  insert.join();
  drop.join();
  EXPECT_TRUE(dropped.load());
  EXPECT_EQ(count("c"), 0) << "the insert left on its way landed after the drop";
}

// A cursor's write stage, and a command that names its own $db, are judged
// by what they send: each waits for the fence of the collection it writes.
TEST_F(DoorTest, WhatAMessageWritesIsReadFromWhatItSends) {
  {
    std::vector<bson::Document> docs;
    docs.push_back(doc_from_json(R"({"a": 1})"));
    auto lease = direct_->lease();
    ASSERT_OK(lease);
    ASSERT_OK(insert_many(*lease, db_, "src", std::vector<const bson_t*>{&docs[0].get()}));
  }
  const std::string other = db_ + "_other";
  struct Case {
    const char* name;
    std::string db;
    std::string coll;
    std::function<void(Lease&)> write;
  };
  const Case cases[] = {
      {"an aggregation ending in $out", db_, "copy",
       [&](Lease& lease) {
         bson::Document pipeline = doc_from_json(R"([{"$out": "copy"}])");
         auto cursor = Cursor::aggregate(std::move(lease), db_, "src", pipeline.get());
         ASSERT_OK(cursor);
         (void)cursor->next();
       }},
      {"a drop whose body names another database", db_, "c",
       [&](Lease& lease) {
         bson::Document command = doc_from_json(R"({"drop": "c", "$db": ")" + db_ + R"("})");
         (void)run_command(lease, other, command.get());
       }},
      {"an insert typed as a command", db_, "typed",
       [&](Lease& lease) {
         bson::Document command = doc_from_json(R"({"insert": "typed", "documents": [{"x": 1}]})");
         (void)run_command(lease, db_, command.get());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FenceHold hold = fences_->hold_fence({c.db, c.coll, Writer::import, 1});
    std::atomic<bool> done{false};
    std::thread writer = write_on(CancelToken(), done, c.write);
    EXPECT_TRUE(mg::testing::wait_until([&] { return fences_->fence_waits().size() == 1; }))
        << "the write went past the fence of what it writes";
    EXPECT_FALSE(done.load());
    hold.release();
    writer.join();
  }
  // Reads pass the fence.
  FenceHold hold = fences_->hold_fence({db_, "", Writer::import, 1});
  auto lease = direct_->lease();
  ASSERT_OK(lease);
  bson::Document pipeline = doc_from_json(R"([{"$match": {}}])");
  auto cursor = Cursor::aggregate(std::move(*lease), db_, "src", pipeline.get());
  ASSERT_OK(cursor);
  EXPECT_OK(cursor->collect());
}

// A link broken once the insert was sent leaves its outcome unknown. The
// test server does not name its process, so nothing can ask it: the
// writer waits, the notice offers to go ahead, the user goes ahead, and
// the fence stays for every other writer until the program ends.
TEST_F(DoorTest, ABrokenLinksFenceStaysUntilTheUserGoesAheadKnowingly) {
  transfer::testing::StallingStandIn standin(30s, MG_MONITOR_FIXTURES);
  ASSERT_TRUE(standin.ok());
  auto relayed = Client::create(standin.uri(), {.fences = fences_});
  ASSERT_OK(relayed);
  std::vector<FenceWait> told;
  std::mutex mutex;
  FenceWatch watch = fences_->watch_fence_waits([&](const FenceWait& w) {
    std::lock_guard<std::mutex> lock(mutex);
    told.push_back(w);
  });
  standin.stall("insert", /*break_link=*/true);
  Result<std::vector<Value>> inserted = std::vector<Value>{};
  std::thread insert = insert_on(**relayed, "c", 3, CancelToken(), inserted);
  insert.join();
  EXPECT_FALSE(inserted.has_value()) << "a write whose link broke was reported as done";
  ASSERT_TRUE(fences_->is_fenced(db_, "c"));

  std::atomic<bool> dropped{false};
  std::thread drop = write_on(CancelToken(), dropped, [&](Lease& lease) {
    bson::Document command = doc_from_json(R"({"drop": "c"})");
    (void)run_command(lease, db_, command.get());
  });
  std::string wait_id;
  EXPECT_TRUE(mg::testing::wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    for (const FenceWait& w : told) {
      if (w.may_go_ahead && !w.ended) wait_id = w.wait_id;
    }
    return !wait_id.empty();
  })) << "the notice never offered to go ahead";
  EXPECT_FALSE(dropped.load());
  EXPECT_EQ(told.front().fence.documents, 3U);
  EXPECT_TRUE(fences_->go_ahead_fence_wait(wait_id));
  drop.join();
  EXPECT_TRUE(dropped.load());
  EXPECT_TRUE(fences_->is_fenced(db_, "c")) << "going ahead lifted the fence for everyone";
  standin.release();
}

}  // namespace
}  // namespace mg::mongo
