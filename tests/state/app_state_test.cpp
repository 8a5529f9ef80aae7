/*
 * Checks the application state's two registries without a server: finding a client by connection
 * id, and registering, cancelling and finishing jobs by id. Each test builds its own AppState, so
 * no entry carries over from one to the next.
 */
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include "testing.hpp"

namespace mg::state {
namespace {

// A client object needs no server until its first operation.
std::shared_ptr<mongo::Client> offline_client() {
  auto client = mongo::Client::create("mongodb://127.0.0.1:1/");
  EXPECT_TRUE(client.has_value());
  return client ? *client : nullptr;
}

TEST(AppStateTest, ClientLookupIsExactAndCaseSensitive) {
  AppState state;
  auto client = offline_client();
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  state.connections.with_write([&](auto& map) {
    map.emplace(id, ConnectionEntry{"local", SecretString("mongodb://127.0.0.1:1/"), client});
  });

  auto found = client_by_conn_id(state, id);
  ASSERT_OK(found);
  EXPECT_EQ(found->get(), client.get());

  // Each miss departs from the stored id in one way: upper case, a leading space, nothing at all,
  // or its first eight characters only. A lookup that folded case, trimmed or matched prefixes
  // would find the client here.
  const char* misses[] = {"0F8FAD5B-D9CB-469F-A165-70867728950E", " 0f8fad5b-d9cb-469f-a165-70867728950e", "",
                          "0f8fad5b"};
  for (const char* miss : misses) {
    auto r = client_by_conn_id(state, miss);
    EXPECT_ERROR(r, "conn.notConnected");
    if (!r) {
      EXPECT_TRUE(r.error().params().empty() && !r.error().detail()) << miss;
    }
  }

  // Nothing confirms that the database or collection exists: the handle depends on the connection
  // id alone.
  auto handle = collection_handle(state, id, "nodb", "nocoll");
  ASSERT_OK(handle);
  EXPECT_EQ(handle->db, "nodb");
  EXPECT_EQ(handle->coll, "nocoll");
  EXPECT_ERROR(collection_handle(state, "other", "db", "c"), "conn.notConnected");
}

TEST(AppStateTest, JobRegisteredTwiceReplacesWithoutCancelling) {
  AppState state;
  CancelToken first = register_job(state, "job-1");
  CancelToken second = register_job(state, "job-1");
  EXPECT_FALSE(first == second);

  EXPECT_TRUE(cancel_job(state, "job-1"));
  EXPECT_TRUE(second.is_cancelled());
  // The first token is now out of cancel_job's reach; only a holder of that token can still cancel
  // it.
  EXPECT_FALSE(first.is_cancelled());

  // A cancelled job stays registered until it finishes.
  EXPECT_EQ(state.jobs.lock()->count("job-1"), 1u);
  finish_job(state, "job-1");
  EXPECT_EQ(state.jobs.lock()->count("job-1"), 0u);
  EXPECT_FALSE(cancel_job(state, "job-1"));

  // Finishing an unknown job changes nothing.
  register_job(state, "job-2");
  finish_job(state, "nope");
  EXPECT_EQ(state.jobs.lock()->size(), 1u);
}

}  // namespace
}  // namespace mg::state
