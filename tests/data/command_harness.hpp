#pragma once
// The data and connection commands against the test server, called through
// the application harness as the interface calls them.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "core/json.hpp"

#include "app_harness.hpp"

namespace mg::data::testing {

using Json = mg::Json;

using CommandHarness = mg::testing::AppHarness;

// A harness connected to the test server, with a database of its own that
// is dropped at the end.
class ServerCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uri_ = mg::testing::test_server_uri();
    std::random_device rd;
    db_ = "mg_data_test_" + std::to_string(rd() % 1000000000);
    Json connected = harness_.ok("connect", {{"uri", uri_}, {"name", "test"}});
    ASSERT_TRUE(connected.contains("connId"));
    conn_id_ = connected["connId"].get<std::string>();
  }
  void TearDown() override {
    if (conn_id_.empty()) return;
    (void)harness_.call("run_command", {{"connId", conn_id_}, {"db", db_}, {"command", "{dropDatabase: 1}"}});
    harness_.ok("disconnect", {{"connId", conn_id_}});
  }

  // Args of a collection command.
  Json on(std::string_view coll, Json extra = Json::object()) const {
    Json args = {{"connId", conn_id_}, {"db", db_}, {"coll", coll}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return args;
  }

  CommandHarness harness_;
  std::string uri_;
  std::string db_;
  std::string conn_id_;
};

}  // namespace mg::data::testing
