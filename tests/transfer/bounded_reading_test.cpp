// The reading side of import and restore: queues bounded by bytes, and long
// JSON values read in linear time and cancellable.

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "testing.hpp"
#include "transfer/byte_queue.hpp"
#include "transfer/import_parser.hpp"
#include "transfer/restore_job.hpp"
#include "transfer_test_util.hpp"

namespace mg::transfer {
namespace {

using namespace std::chrono_literals;
using testing::write_file;

TEST(ByteQueue, SendersWaitOnceTheBytesAreHeldAndALargeItemStillPasses) {
  ByteQueue<int> queue(100);
  CancelToken token;
  EXPECT_EQ(queue.send(1, 60, token), SendResult::sent);
  EXPECT_EQ(queue.send(2, 60, token), SendResult::sent);  // under the bound when sent
  std::atomic<bool> third_sent{false};
  std::thread sender([&] { third_sent = queue.send(3, 10, token) == SendResult::sent; });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third_sent.load());
  EXPECT_EQ(*queue.receive(token), 1);
  sender.join();
  EXPECT_TRUE(third_sent.load());
  EXPECT_EQ(*queue.receive(token), 2);
  EXPECT_EQ(*queue.receive(token), 3);
  EXPECT_EQ(queue.held(), 0u);
  // One item larger than the whole bound passes into an empty queue.
  EXPECT_EQ(queue.send(4, 1000, token), SendResult::sent);
  queue.close();
  EXPECT_EQ(queue.send(5, 1, token), SendResult::closed);
  EXPECT_EQ(*queue.receive(token), 4);
  EXPECT_EQ(queue.receive(token).status(), ReceiveStatus::closed);

  ByteQueue<int> blocked(10);
  EXPECT_EQ(blocked.send(1, 10, token), SendResult::sent);
  CancelToken cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    cancel.cancel();
  });
  EXPECT_EQ(blocked.send(2, 1, cancel), SendResult::cancelled);
  canceller.join();
  EXPECT_EQ(blocked.receive(cancel).status(), ReceiveStatus::cancelled);
}

// A small file of very compressible large documents: what the reader holds
// ahead of the inserts stays within the queue's bytes, not its count.
TEST(ByteQueue, TheDumpReaderHoldsAtMostTheBoundAhead) {
  mg::testing::TempDir dir;
  const std::string path = (dir / "big.bson.gz").string();
  const std::string filler(std::size_t{1024} * 1024, 'a');
  bson::Document one = testing::doc(R"({"s":")" + filler + R"("})");
  gzFile gz = gzopen(path.c_str(), "wb9");
  ASSERT_NE(gz, nullptr);
  for (int i = 0; i < 40; ++i) gzwrite(gz, one.data(), static_cast<unsigned>(one.size()));
  gzclose(gz);

  constexpr std::size_t kBound = std::size_t{4} * 1024 * 1024;
  ByteQueue<DumpMessage> queue(kBound);
  CancelToken token;
  Status read;
  std::thread reader([&] {
    read = read_dump_file_blocking(path, token, queue);
    queue.close();
  });
  // The reader fills the queue to its bytes, each document counted whole,
  // and then waits for room: no more than one document beyond the bound.
  EXPECT_TRUE(mg::testing::wait_until([&] { return queue.held() >= kBound; })) << queue.held();
  EXPECT_LE(queue.held(), kBound + one.size());
  int received = 0;
  for (;;) {
    auto message = queue.receive(token);
    if (!message) break;
    ASSERT_TRUE(message->has_value());
    EXPECT_EQ((*message)->size(), one.size());
    ++received;
  }
  reader.join();
  EXPECT_OK(read);
  EXPECT_EQ(received, 40);
}

// One JSON value with a great many members: read whole and in order, and
// ended by cancellation from inside the value.
TEST(ImportParser, AWideObjectIsReadWholeAndCancellable) {
  mg::testing::TempDir dir;
  const std::string path = (dir / "wide.json").string();
  std::string text = "{";
  for (int i = 0; i < 200000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k5\":\"again\"}";
  write_file(path, text);
  ReadOptions options;
  options.format = "json";

  std::vector<bson::Document> docs;
  auto whole = parse_import_file(path, options, [&](Result<bson::Document> item) {
    EXPECT_TRUE(item.has_value());
    if (item) docs.push_back(std::move(*item));
    return true;
  });
  ASSERT_OK(whole);
  ASSERT_EQ(docs.size(), 1u);
  auto json = bson::to_json(docs[0], bson::JsonMode::relaxed);
  ASSERT_EQ(json.size(), 200000u);
  EXPECT_EQ(json.begin().key(), "k0");
  EXPECT_EQ(std::prev(json.end()).key(), "k199999");
  EXPECT_EQ(json["k5"], "again");
  EXPECT_EQ(json["k199998"], 199998);

  for (const char* format : {"json", "array"}) {
    const std::string file = std::string(format) == "array" ? (dir / "wide-array.json").string() : path;
    if (file != path) write_file(file, "[" + text + "]");
    CancelToken token;
    token.cancel();
    int items = 0;
    auto cancelled = parse_import_file(
        file, options,
        [&](Result<bson::Document>) {
          ++items;
          return true;
        },
        &token);
    EXPECT_EQ(items, 0) << format;
    EXPECT_ERROR(cancelled, "job.cancelled");
  }
}

}  // namespace
}  // namespace mg::transfer
