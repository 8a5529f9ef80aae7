#pragma once
// The test-server fixture of the transfer tests: a client on fences of the
// test's own, a fresh database name per test (dropped afterwards), a
// temporary folder, seeding and reading documents, a recorder of progress
// events and the keeper of what the test's jobs leave on their way, ended
// with the test as the program's exit ends it.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "bson/extended_json.hpp"
#include "mongo/client.hpp"
#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"
#include "testing.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/job.hpp"
#include "transfer/left_work_keeper.hpp"
#include "transfer/restore_job.hpp"
#include "transfer/server_ops.hpp"
#include "transfer_test_util.hpp"

namespace mg::transfer::testing {

struct Event {
  std::uint64_t processed;
  std::optional<std::uint64_t> total;
  std::uint64_t failed;
  friend bool operator==(const Event&, const Event&) = default;
};

class TransferServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = mongo::Client::create(mg::testing::test_server_uri(), client_options());
    ASSERT_TRUE(client.has_value()) << client.error().to_text();
    client_ = std::move(*client);
    std::random_device rd;
    db_ = "tr" + std::to_string(rd() % 1000000);
    other_db_ = db_ + "x";
    ASSERT_OK(keeper_.start());
  }
  // The test's own clean-up writes through a client with fences of its
  // own: a write whose outcome a test left unknown fences its namespace for
  // as long as the test's fences live, and every message passes the gate of
  // the client it goes through.
  void TearDown() override {
    keeper_.close();
    auto cleaner = mongo::Client::create(mg::testing::test_server_uri());
    if (!cleaner) return;
    auto lease = (*cleaner)->lease();
    if (!lease) return;
    for (const auto& db : {db_, other_db_}) {
      bson_t cmd = BSON_INITIALIZER;
      BSON_APPEND_INT32(&cmd, "dropDatabase", 1);
      (void)mongo::run_command(*lease, db, cmd);
      bson_destroy(&cmd);
    }
  }

  // Inserts `n` documents made by `make(i)` (Extended JSON text).
  template <class Make>
  void seed(const std::string& db, const std::string& coll, int n, Make make) {
    auto lease = client_->lease();
    ASSERT_TRUE(lease.has_value());
    std::vector<bson::Document> docs;
    for (int i = 0; i < n; ++i) {
      docs.push_back(doc(make(i)));
      if (docs.size() == 1000 || i == n - 1) {
        std::vector<const bson_t*> ptrs;
        ptrs.reserve(docs.size());
        for (const auto& d : docs) ptrs.push_back(&d.get());
        auto r = insert_batch(*lease, db, coll, ptrs, true);
        ASSERT_TRUE(r.has_value()) << r.error().to_text();
        ASSERT_FALSE(r->bulk_failed);
        docs.clear();
      }
    }
  }

  // Every document of a collection, sorted by _id, as canonical text.
  std::vector<std::string> read_all(const std::string& db, const std::string& coll) {
    std::vector<std::string> out;
    auto lease = client_->lease();
    if (!lease) return out;
    bson::Document opts = doc(R"({"sort":{"_id":1}})");
    auto cursor = mongo::Cursor::find(std::move(*lease), db, coll, bson::Document().get(), &opts.get());
    if (!cursor) return out;
    for (;;) {
      auto next = cursor->next();
      if (!next || *next == nullptr) break;
      out.push_back(bson::to_json_text(**next, bson::JsonMode::canonical));
    }
    return out;
  }

  // The integer _id values of a collection in the order the server keeps
  // its documents (no sort: a capped collection's order of insertion).
  std::vector<std::int64_t> natural_ids(const std::string& db, const std::string& coll) {
    std::vector<std::int64_t> out;
    auto lease = client_->lease();
    if (!lease) return out;
    auto cursor = mongo::Cursor::find(std::move(*lease), db, coll, bson::Document().get());
    if (!cursor) return out;
    for (;;) {
      auto next = cursor->next();
      if (!next || *next == nullptr) break;
      bson_iter_t it;
      if (bson_iter_init_find(&it, *next, "_id")) out.push_back(bson_iter_as_int64(&it));
    }
    return out;
  }

  // A capped collection large enough never to drop a document here.
  void create_capped(const std::string& db, const std::string& coll) {
    bson::Document cmd = doc(R"({"create":")" + coll + R"(","capped":true,"size":268435456})");
    auto r = mongo::run_command(*client_, db, cmd.get());
    ASSERT_TRUE(r.has_value()) << r.error().to_text();
  }

  // Index names of a collection, "_id_" included.
  std::vector<std::string> index_names(const std::string& db, const std::string& coll) {
    std::vector<std::string> out;
    auto lease = client_->lease();
    if (!lease) return out;
    bool failed = false;
    auto specs = list_index_specs(*lease, db, coll, failed);
    if (!specs) return out;
    for (const auto& s : *specs) {
      auto j = bson::to_json(s, bson::JsonMode::relaxed);
      out.push_back(j.value("name", ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  void create_index(const std::string& db, const std::string& coll, const char* keys, const char* name) {
    bson::Document cmd = doc(std::string(R"({"createIndexes":")") + coll + R"(","indexes":[{"key":)" + keys +
                             R"(,"name":")" + name + R"("}]})");
    auto r = mongo::run_command(*client_, db, cmd.get());
    ASSERT_TRUE(r.has_value()) << r.error().to_text();
  }

  // Every collection of the dump folder `path` restored into `target_db`
  // under its own name.
  RestoreRequest restore_request(const std::string& path, const std::string& target_db) {
    auto entries = scan_dump_dir(path);
    EXPECT_TRUE(entries.has_value()) << entries.error().to_text();
    RestoreRequest r;
    r.job_id = "restore";
    for (const auto& e : entries.value_or(std::vector<DumpFileEntry>{})) {
      r.items.push_back(RestoreItem{target_db, e.source_coll, e});
    }
    return r;
  }

  // A job that records its progress and writes through `files`.
  JobContext recording_job(FileOps& files = system_file_ops()) {
    return JobContext{token_,
                      [this](std::uint64_t p, std::optional<std::uint64_t> t, std::uint64_t f) {
                        events_.push_back({p, t, f});
                      },
                      {},
                      files,
                      keeper_};
  }

  // The options of the test's clients: they share the test's fences, as an
  // application's clients share its own.
  mongo::ClientOptions client_options() const { return {.fences = fences_}; }

  std::shared_ptr<mongo::WriteFences> fences_ = mongo::WriteFences::make();
  std::shared_ptr<mongo::Client> client_;
  std::string db_;
  std::string other_db_;
  mg::testing::TempDir dir_;
  CancelToken token_;
  std::vector<Event> events_;
  LeftWorkKeeper keeper_{real_clock()};
};

// A document with the value types the interoperability tests compare.
inline std::string typed_document(int i) {
  return R"({"_id":{"$oid":"64b7f0c2a1b2c3d4e5)" + std::string(6 - std::to_string(i).size(), '0') + std::to_string(i) +
         R"("},"n":)" + std::to_string(i) + R"(,"l":{"$numberLong":")" + std::to_string(5000000000LL + i) +
         R"("},"d":)" + std::to_string(i) + R"(.25,"when":{"$date":")" + "2024-01-31T10:00:00.123Z" +
         R"("},"bin":{"$binary":{"base64":"AQID","subType":"00"}},)" + R"("sub":{"name":"item )" + std::to_string(i) +
         R"(","tags":["a","b"]},"flag":)" + (i % 2 == 0 ? "true" : "false") + "}";
}

}  // namespace mg::transfer::testing
