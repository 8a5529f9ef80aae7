// Every command a tool sends carries the server's time limit, so that a call
// the user stopped (or an agent abandoned) does not run on at the server. A
// stand-in in front of the test server sees what is sent. (Inserts are the
// exception: the driver's insert helper takes no time limit.)

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "standin/standin.hpp"
#include "tools/tool_bodies.hpp"
#include "tools/tools_fixture.hpp"

namespace mg::tools::testing {
namespace {

// The driver's own traffic: handshakes, server monitoring, sessions and the
// cursor's further batches (bounded by the command that opened it).
bool drivers_own(const std::string& command) {
  static const std::set<std::string> own = {"hello",   "isMaster",    "ismaster",  "ping",         "endSessions",
                                            "getMore", "killCursors", "saslStart", "saslContinue", "buildInfo"};
  return own.contains(command);
}

TEST_F(ToolsOnServer, EveryCommandOfTheToolsCarriesATimeLimit) {
  seed("items", 5);
  std::mutex mutex;
  std::vector<Json> sent;
  auto options =
      standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone);
  ASSERT_TRUE(options.has_value());
  options->on_message = [&](const Json& body) {
    std::lock_guard lock(mutex);
    sent.push_back(body);
  };
  auto standin = standin::StandIn::start(std::move(*options));
  ASSERT_TRUE(standin.has_value()) << standin.error().to_text();
  auto client = mongo::Client::create((*standin)->uri());
  ASSERT_TRUE(client.has_value());
  const std::string conn = "5a1f0b6e-7c2d-4e3f-8a90-0000000000bb";
  harness_.state->connections.with_write([&](auto& map) { map[conn] = state::ConnectionEntry{"limits", {}, *client}; });

  struct Case {
    std::string tool;
    Json args;
    // The limit the command must carry; 0: the tools' own.
    std::int64_t limit = 0;
  };
  const std::vector<Case> cases{
      {"find", Json{{"filter", "{n: {$gt: 1}}"}}},
      {"count", Json::object()},
      {"aggregate", Json{{"pipeline", "[{$match: {}}]"}}},
      {"explain", Json{{"filter", "{n: 1}"}}},
      {"explain", Json{{"pipeline", "[{$match: {n: 1}}]"}}},
      {"sample_schema", Json::object()},
      {"collection_stats", Json::object()},
      {"list_indexes", Json::object()},
      {"list_collections", Json::object()},
      // Its explain and its index listing.
      {"analyze_query", Json{{"command", "{find: 'items', filter: {n: 1}, sort: {m: 1}}"}}},
      {"list_databases", Json::object()},
      {"server_status", Json::object()},
      {"current_ops", Json::object()},
      {"slow_operations", Json::object()},
      {"run_read_command", Json{{"command", "{dbStats: 1}"}}},
      // No limit (0) and a longer one are replaced; a shorter one stays.
      {"run_read_command", Json{{"command", "{dbStats: 1, maxTimeMS: 0}"}}},
      {"run_read_command", Json{{"command", "{dbStats: 1, maxTimeMS: 86400000}"}}},
      {"run_read_command", Json{{"command", "{dbStats: 1, maxTimeMS: 5000}"}}, 5000},
      {"update_documents", Json{{"filter", "{n: 1}"}, {"update", "{$set: {seen: true}}"}}},
      {"create_index", Json{{"keys", "{n: 1}"}}},
      {"create_collection", Json::object()},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex);
      sent.clear();
    }
    Json args = c.args;
    args["connection_id"] = conn;
    args["database"] = db_;
    args["collection"] = c.tool == "create_collection" ? "made" : "items";
    auto result = call(c.tool, args);
    // The test server has no $sample: that call fails after sending.
    if (c.tool != "sample_schema") {
      EXPECT_FALSE(result.failed) << c.tool << " " << c.args.dump() << ": " << result.text;
    }
    std::lock_guard lock(mutex);
    int commands = 0;
    for (const auto& body : sent) {
      if (body.empty() || drivers_own(body.begin().key())) continue;
      ++commands;
      const std::int64_t expected = c.limit != 0 ? c.limit : kToolMaxTimeMs;
      auto limit = body.find("maxTimeMS");
      ASSERT_NE(limit, body.end()) << c.tool << " sent " << body.dump();
      ASSERT_TRUE(limit->is_number()) << body.dump();
      EXPECT_GT(limit->get<double>(), 0) << body.dump();
      // find and count have shorter limits of their own.
      EXPECT_LE(limit->get<std::int64_t>(), expected) << body.dump();
      if (c.tool == "run_read_command") {
        EXPECT_EQ(limit->get<std::int64_t>(), expected) << body.dump();
      }
    }
    EXPECT_GT(commands, 0) << c.tool << " sent nothing";
  }
}

}  // namespace
}  // namespace mg::tools::testing
