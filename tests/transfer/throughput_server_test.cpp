// Import and restore through their bounded queues and batches, and
// the progress total counted beside export and dump.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server_fixture.hpp"
#include "transfer/dump_job.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/import_job.hpp"
#include "transfer/restore_job.hpp"
#include "transfer/side_total.hpp"

namespace mg::transfer {
namespace {

using namespace std::chrono_literals;
using testing::TransferServerTest;
using testing::write_file;

// Runs import, dump and restore end to end against the test server and checks their counts, then
// checks the separately counted progress total on its own. Each test seeds its input as a file or
// through the fixture, calls the job body directly, and compares the result with what the
// collections then hold. The fixture gives every test fresh database names, so fixed collection
// names such as "c1" do not clash.
class ThroughputServerTest : public TransferServerTest {};

// The total is empty until it is known, so this polls for it. If the wait ends without one, the
// empty optional goes back and the caller's comparison fails.
std::optional<std::uint64_t> wait_total(const SideTotal& total) {
  mg::testing::wait_until([&] { return total.get().has_value(); });
  return total.get();
}

TEST_F(ThroughputServerTest, UnorderedImportCountsEveryBatchWhateverOrderTheyEnd) {
  // 5,500 lines, every fifth _id repeated from an earlier batch.
  const std::string path = (dir_ / "in.jsonl").string();
  std::string lines;
  std::uint64_t repeats = 0;
  for (int i = 0; i < 5500; ++i) {
    const bool repeat = i >= 1000 && i % 5 == 0;
    repeats += repeat ? 1 : 0;
    lines += "{\"_id\":" + std::to_string(repeat ? i - 1000 + 1 : i) + ",\"v\":" + std::to_string(i) + "}\n";
  }
  write_file(path, lines);
  ImportRequest r;
  r.db = db_;
  r.coll = "imp";
  r.path = path;
  r.job_id = "import";
  r.options.format = "jsonl";
  auto result = import_body(*client_, r, recording_job());
  ASSERT_OK(result);
  EXPECT_EQ(result->failed, repeats);
  EXPECT_EQ(result->inserted, 5500u - repeats);
  EXPECT_EQ(read_all(db_, "imp").size(), 5500u - repeats);
  ASSERT_FALSE(events_.empty());
  // Refused lines count neither as processed nor in the final total: 4600, 4600 and 900 failed.
  EXPECT_EQ(events_.back(), (testing::Event{5500u - repeats, 5500u - repeats, repeats}));
  // Progress only grows.
  for (std::size_t i = 1; i < events_.size(); ++i) EXPECT_GE(events_[i].processed, events_[i - 1].processed);
}

TEST_F(ThroughputServerTest, LargeDocumentsRoundTripThroughBoundedQueues) {
  // Documents of about 1 MiB: a batch closes by bytes long before 1000.
  const std::string filler(std::size_t{1024} * 1024, 'q');
  seed(db_, "big", 24, [&](int i) { return "{\"_id\":" + std::to_string(i) + ",\"s\":\"" + filler + "\"}"; });
  DumpRequest dump;
  dump.db = db_;
  dump.out_dir = dir_.path().string();
  dump.gzip = true;
  dump.job_id = "dump";
  auto dumped = dump_body(*client_, dump, recording_job());
  ASSERT_OK(dumped);
  EXPECT_EQ(dumped->total_docs, 24u);

  auto entries = scan_dump_dir(dumped->path);
  ASSERT_OK(entries);
  RestoreRequest restore;
  restore.job_id = "restore";
  // Restoring into the second database leaves the source untouched for the comparison below.
  for (const auto& e : *entries) restore.items.push_back(RestoreItem{other_db_, e.source_coll, e});
  auto restored = restore_body(*client_, restore, recording_job());
  ASSERT_OK(restored);
  EXPECT_EQ(restored->inserted, 24u);
  EXPECT_EQ(restored->failed, 0u);
  EXPECT_EQ(read_all(other_db_, "big"), read_all(db_, "big"));
}

TEST_F(ThroughputServerTest, TheSideTotalCountsFromStatisticsOrTheFilter) {
  // n equals _id, so the filter below n < 100 matches exactly 100 documents.
  seed(db_, "c1", 1200, [](int i) { return "{\"_id\":" + std::to_string(i) + ",\"n\":" + std::to_string(i) + "}"; });
  seed(db_, "c2", 300, [](int i) { return "{\"_id\":" + std::to_string(i) + "}"; });
  struct Case {
    std::string name;
    std::vector<std::string> colls;
    std::string filter;
    std::optional<std::uint64_t> cap;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {"one collection", {"c1"}, "{}", std::nullopt, 1200},
      {"two collections", {"c1", "c2"}, "{}", std::nullopt, 1500},
      {"filtered", {"c1"}, R"({"n":{"$lt":100}})", std::nullopt, 100},
      {"capped by a limit", {"c1"}, "{}", 50, 50},
  };
  for (const auto& c : cases) {
    SideTotal total(*client_, keeper_, db_, c.colls, testing::doc(c.filter), c.cap);
    EXPECT_EQ(wait_total(total), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace mg::transfer
