#include "state/write_fence.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/file_ops.hpp"
#include "state/unfinished_writes.hpp"
#include "testing.hpp"

namespace mg::state {
namespace {

using namespace std::chrono_literals;

// A writer of a fenced collection waits until the fence's holder lets go,
// whatever time that takes; one that the fence outlasts is told which
// collection, what and how many documents; a cancel ends the wait. A
// database's drop is held by a fence on any of its collections; other
// collections are not.
TEST(WriteFenceTest, WritersWaitUntilTheHolderLetsGo) {
  FenceHold hold = hold_fence({"shop", "orders", "import", 1000});
  EXPECT_TRUE(is_fenced("shop", "orders"));
  EXPECT_TRUE(is_fenced("shop", ""));
  EXPECT_FALSE(is_fenced("shop", "items"));
  EXPECT_FALSE(is_fenced("other", "orders"));
  ASSERT_OK(wait_for_fence("shop", "items", CancelToken(), deadline_after(10ms)));

  auto held = wait_for_fence("shop", "orders", CancelToken(), deadline_after(50ms));
  EXPECT_ERROR(held, "docs.fenced");
  EXPECT_EQ(held.error().params().at("ns"), "shop.orders");
  EXPECT_EQ(held.error().params().at("what"), "import");
  EXPECT_EQ(held.error().params().at("documents"), "1000");
  CancelToken cancelled;
  cancelled.cancel();
  EXPECT_ERROR(wait_for_fence("shop", "", cancelled, no_deadline()), "job.cancelled");

  int told = 0;
  std::thread holder([&] {
    std::this_thread::sleep_for(100ms);
    hold.release();
  });
  ASSERT_OK(wait_for_fence("shop", "", CancelToken(), deadline_after(10s), [&](const FencedNamespace& f) {
    EXPECT_EQ(f.ns(), "shop.orders");
    ++told;
  }));
  holder.join();
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(is_fenced("shop", "orders"));
}

// Two holds on one collection: it stays fenced until both have let go;
// moving a hold hands it on without lifting it.
TEST(WriteFenceTest, AFenceLiftsWhenItsLastHoldGoes) {
  FenceHold first = hold_fence({"shop", "orders", "restore", 1});
  FenceHold second = hold_fence({"shop", "orders", "import", 2});
  FenceHold moved = std::move(first);
  EXPECT_EQ(fenced_namespaces().size(), 2u);
  moved.release();
  EXPECT_TRUE(is_fenced("shop", "orders"));
  second = FenceHold();
  EXPECT_FALSE(is_fenced("shop", "orders"));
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
  ASSERT_OK(record_unfinished_writes(dir.path(), {{"shop", "orders", "import", 1500}}, files, 10));
  ASSERT_OK(record_unfinished_writes(dir.path(), {{"shop", "items", "job", 3}}, files, 20));
  auto read = read_unfinished_writes(dir.path(), files);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].db, "shop");
  EXPECT_EQ(read[0].coll, "orders");
  EXPECT_EQ(read[0].what, "import");
  EXPECT_EQ(read[0].documents, 1500u);
  EXPECT_EQ(read[0].at_ms, 10);
  EXPECT_EQ(read[1].coll, "items");

  std::vector<FencedNamespace> lots(kMostUnfinishedWrites, FencedNamespace{"db", "c", "job", 1});
  ASSERT_OK(record_unfinished_writes(dir.path(), lots, files, 30));
  read = read_unfinished_writes(dir.path(), files);
  ASSERT_EQ(read.size(), kMostUnfinishedWrites);
  EXPECT_EQ(read.front().at_ms, 30) << "the oldest entries go first";

  UnfinishedWrites record(dir.path(), files);
  EXPECT_EQ(record.list().size(), kMostUnfinishedWrites);
  ASSERT_OK(record.dismiss());
  EXPECT_TRUE(record.list().empty());

  std::ofstream(dir.path() / kUnfinishedWritesFile) << "{not json";
  EXPECT_TRUE(read_unfinished_writes(dir.path(), files).empty());
}

}  // namespace
}  // namespace mg::state
