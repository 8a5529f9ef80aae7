#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "bson/extended_json.hpp"
#include "bson_json.hpp"
#include "core/cancel.hpp"
#include "mongo/client.hpp"
#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"
#include "server_fixture.hpp"
#include "standin/standin.hpp"

namespace mg::mongo {
namespace {

using testing::doc_from_json;
using testing::ServerTest;

std::string string_member(const bson_t& doc, const char* key) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, &doc, key) && BSON_ITER_HOLDS_UTF8(&it)) return bson_iter_utf8(&it, nullptr);
  return {};
}

TEST_F(ServerTest, CommandRoundTrips) {
  Lease lease = this->lease();
  bson::Document ping = doc_from_json(R"({"ping": 1})");
  auto pong = run_command(lease, "admin", ping.get());
  ASSERT_OK(pong);
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, &pong->get(), "ok"));
  EXPECT_TRUE(bson_iter_as_bool(&it));

  bson::Document build_info = doc_from_json(R"({"buildInfo": 1})");
  auto info = run_command(*client_, "admin", build_info.get());
  ASSERT_OK(info);
  EXPECT_FALSE(string_member(info->get(), "version").empty())
      << bson::to_json_text(info->get(), bson::JsonMode::relaxed);
}

TEST_F(ServerTest, CommandErrorsCarryTheServersCode) {
  Lease lease = this->lease();
  bson::Document unknown = doc_from_json(R"({"noSuchCommandHere": 1})");
  auto reply = run_command(lease, "admin", unknown.get());
  EXPECT_ERROR(reply, "mongo.command");
  if (!reply) {
    EXPECT_EQ(reply.error().params().at("codeName"), "CommandNotFound");
    EXPECT_TRUE(reply.error().detail().has_value());
  }
  // A NUL in the database name would address another database.
  bson::Document ping = doc_from_json(R"({"ping": 1})");
  using namespace std::string_literals;
  EXPECT_ERROR(run_command(lease, "admin\0x"s, ping.get()), "mongo.invalidArgument");
}

TEST(ClientServer, ClosedPortIsUnreachable) {
  // Port 1 on loopback is closed; a short selection timeout keeps this quick.
  auto client = Client::create("mongodb://127.0.0.1:1/", ClientOptions{.server_selection_timeout_ms = 300});
  ASSERT_OK(client);
  bson::Document ping = doc_from_json(R"({"ping": 1})");
  EXPECT_ERROR(run_command(**client, "admin", ping.get()), "mongo.unreachable");
}

TEST(ClientServer, RejectedLoginIsAuth) {
  // The test server refuses SCRAM; libmongoc reports it as an authentication
  // failure, like a wrong password on a server that offers it.
  std::string uri = mg::testing::test_server_uri();
  const auto scheme_end = uri.find("://") + 3;
  uri.insert(scheme_end, "someone:wrong@");
  uri += (uri.find('?') == std::string::npos ? "?" : "&");
  uri += "authMechanism=SCRAM-SHA-256";
  auto client = Client::create(uri);
  ASSERT_OK(client);
  bson::Document ping = doc_from_json(R"({"ping": 1})");
  EXPECT_ERROR(run_command(**client, "admin", ping.get()), "mongo.auth");
}

TEST_F(ServerTest, ClonesShareOnePool) {
  std::shared_ptr<Client> clone = client_;
  {
    auto lease = clone->lease();
    ASSERT_OK(lease);
    EXPECT_EQ(&lease->owner(), client_.get());
  }
  clone->shutdown();
  EXPECT_TRUE(client_->is_shut_down());
  EXPECT_ERROR(client_->lease(), "conn.notConnected");
  client_.reset();  // nothing left for TearDown to drop with
}

TEST_F(ServerTest, ShutdownWaitsForOutstandingLease) {
  auto held = client_->lease();
  ASSERT_OK(held);
  auto shutdown = std::async(std::launch::async, [client = client_] { client->shutdown(); });
  // Once shutdown has begun no new lease is handed out ...
  while (!client_->is_shut_down()) std::this_thread::yield();
  EXPECT_ERROR(client_->lease(), "conn.notConnected");
  // ... and it does not finish while a connection is still out.
  EXPECT_EQ(shutdown.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The outstanding lease still works until it is given back.
  bson::Document ping = doc_from_json(R"({"ping": 1})");
  EXPECT_OK(run_command(*held, "admin", ping.get()));
  { Lease give_back = std::move(*held); }
  shutdown.get();
  EXPECT_ERROR(client_->lease(), "conn.notConnected");
  client_->shutdown();  // a second shutdown returns at once
  client_.reset();
}

TEST_F(ServerTest, TwoLeasesAtOnceFromTwoThreads) {
  std::latch both_leased(2);
  std::atomic<mongoc_client_t*> seen[2] = {nullptr, nullptr};
  auto work = [&](int index) -> Status {
    Lease lease = TRY(client_->lease());
    seen[index] = lease.get();
    both_leased.arrive_and_wait();  // both connections are out together here
    bson::Document ping = doc_from_json(R"({"ping": 1})");
    TRY(run_command(lease, "admin", ping.get()));
    return {};
  };
  auto first = std::async(std::launch::async, work, 0);
  auto second = std::async(std::launch::async, work, 1);
  EXPECT_OK(first.get());
  EXPECT_OK(second.get());
  EXPECT_NE(seen[0].load(), nullptr);
  EXPECT_NE(seen[0].load(), seen[1].load());
}

// Connections of their own serve like pooled ones, are kept for the next
// lease when given back, are destroyed when discarded, and are never
// waited for by a shutdown.
TEST_F(ServerTest, ConnectionsOfTheirOwn) {
  bson::Document ping = doc_from_json(R"({"ping": 1})");
  mongoc_client_t* first = nullptr;
  {
    auto own = client_->lease_own();
    ASSERT_OK(own);
    EXPECT_TRUE(own->is_own());
    EXPECT_FALSE(lease().is_own());
    EXPECT_OK(run_command(*own, "admin", ping.get()));
    first = own->get();
  }
  auto again = client_->lease_own();
  ASSERT_OK(again);
  EXPECT_EQ(again->get(), first) << "an idle connection is kept for the next lease";
  std::move(*again).discard();
  EXPECT_EQ(again->get(), nullptr);
  auto fresh = client_->lease_own();
  ASSERT_OK(fresh);
  EXPECT_OK(run_command(*fresh, "admin", ping.get()));

  auto shutdown = std::async(std::launch::async, [client = client_] { client->shutdown(); });
  EXPECT_EQ(shutdown.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Its connections of their own end with it, leased or not: a call on one
  // fails at once.
  EXPECT_FALSE(run_command(*fresh, "admin", ping.get()).has_value());
  EXPECT_ERROR(client_->lease_own(), "conn.notConnected");
  { Lease done = std::move(*fresh); }
  client_.reset();
}

// A cursor killed from another connection ends: its next reply is an error.
// A server that holds its reply past a bounded lease's wait: the call ends
// once, and the command is not sent again on another connection (a retried
// read would double the wait and leave two abandoned operations). A stand-in
// in front of the test server holds every distinct for up to 5 s; a bound
// token cancelled meanwhile ends the call too.
TEST_F(ServerTest, BoundedLeasesNeverSendACallAgain) {
  std::mutex mutex;
  std::condition_variable changed;
  int distincts = 0;
  bool released = false;
  auto options =
      standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone);
  ASSERT_TRUE(options.has_value()) << options.error().to_text();
  options->on_message = [&](const mg::Json& body) {
    if (body.empty() || body.begin().key() != "distinct") return;
    std::unique_lock lock(mutex);
    ++distincts;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return released; });
  };
  auto standin = standin::StandIn::start(std::move(*options));
  ASSERT_TRUE(standin.has_value()) << standin.error().to_text();
  auto client = Client::create((*standin)->uri());
  ASSERT_TRUE(client.has_value()) << client.error().to_text();

  auto distinct = [&](Lease& lease) {
    mongoc_collection_t* coll = mongoc_client_get_collection(lease.get(), db_.c_str(), "c");
    bson_t* command = BCON_NEW("distinct", BCON_UTF8("c"), "key", BCON_UTF8("a"));
    bson_t reply;
    bson_error_t error;
    const bool ok = mongoc_collection_read_command_with_opts(coll, command, nullptr, nullptr, &reply, &error);
    bson_destroy(&reply);
    bson_destroy(command);
    mongoc_collection_destroy(coll);
    return ok;
  };
  {
    auto lease = (*client)->lease_own_bounded(std::chrono::milliseconds(300));
    ASSERT_TRUE(lease.has_value()) << lease.error().to_text();
    EXPECT_FALSE(distinct(*lease));
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(distincts, 1);
  }
  // The caller goes while the bounded call waits: it ends by its token.
  {
    const mg::CancelToken caller;
    auto lease = (*client)->lease_own_bounded(std::chrono::seconds(60));
    ASSERT_TRUE(lease.has_value()) << lease.error().to_text();
    auto call = std::async(std::launch::async, [&] {
      mg::ThreadCancel bound(caller);
      return distinct(*lease);
    });
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return distincts == 2; }));
    }
    caller.cancel();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(call.get());
    std::lock_guard lock(mutex);
    EXPECT_EQ(distincts, 2);
  }
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  (*client)->shutdown();
}

TEST_F(ServerTest, ACursorIsKilledFromAnotherConnection) {
  {
    Lease writer = lease();
    for (int i = 0; i < 10; ++i) {
      bson::Document d = doc_from_json("{\"_id\": " + std::to_string(i) + "}");
      ASSERT_OK(insert_one(writer, db_, "items", d.get()));
    }
  }
  bson::Document opts = doc_from_json(R"({"batchSize": {"$numberLong": "2"}})");
  auto cursor = Cursor::find(lease(), db_, "items", bson::Document().get(), &opts.get());
  ASSERT_OK(cursor);
  EXPECT_EQ(cursor->id(), 0) << "no id before the first reply";
  ASSERT_OK(cursor->next());
  const std::int64_t id = cursor->id();
  ASSERT_NE(id, 0);
  Lease other = lease();
  EXPECT_OK(Cursor::kill(other, db_, "items", id));
  // A cursor the server no longer knows counts as ended.
  EXPECT_OK(Cursor::kill(other, db_, "items", id));
  Result<const bson_t*> next = cursor->next();  // the rest of the first reply
  ASSERT_OK(next);
  EXPECT_FALSE(cursor->next().has_value()) << "the next reply of a killed cursor";
}

}  // namespace
}  // namespace mg::mongo
