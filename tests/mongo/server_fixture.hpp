#pragma once
// Shared set-up of the tests that talk to the test server: one client per
// test and a database of its own, dropped afterwards.

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "mongo/client.hpp"
#include "mongo/operations.hpp"
#include "testing.hpp"

namespace mg::mongo::testing {

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = Client::create(mg::testing::test_server_uri());
    ASSERT_TRUE(client.has_value()) << client.error().to_text();
    client_ = *client;
    std::random_device rd;
    db_ = "mg_mongo_test_" + std::to_string(rd() % 1000000000);
  }
  void TearDown() override {
    if (!client_) return;
    if (auto lease = client_->lease()) {
      bson_t* drop = BCON_NEW("dropDatabase", BCON_INT32(1));
      (void)run_command(*lease, db_, *drop);
      bson_destroy(drop);
    }
  }

  Lease lease() {
    auto lease = client_->lease();
    EXPECT_TRUE(lease.has_value()) << lease.error().to_text();
    return std::move(*lease);
  }

  std::shared_ptr<Client> client_;
  std::string db_;
};

}  // namespace mg::mongo::testing
