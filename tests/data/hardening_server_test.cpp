// Commands given what a careless user or a hostile page might send: empty
// and forbidden names, very long previews, a disconnect while a command is
// still running on the connection.

#include <dirent.h>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/executor.hpp"
#include "data/command_harness.hpp"
#include "data/stage_preview.hpp"
#include "mongo/operations.hpp"

namespace mg::data {
namespace {

using testing::Json;
using testing::ServerCommandTest;

class HardeningTest : public ServerCommandTest {};

// Every command that takes a database or a collection name, with arguments
// that are valid apart from the names.
std::vector<std::pair<std::string, Json>> commands_with_names(const Json& base) {
  auto with = [&](Json extra) {
    Json args = base;
    for (auto& [k, v] : extra.items()) args[k] = v;
    return args;
  };
  return {
      {"find_documents", with({{"query", {{"filter", "{}"}}}})},
      {"count_documents", with({})},
      {"insert_documents", with({{"documents", "[{a: 1}]"}})},
      {"replace_document", with({{"id", 1}, {"document", "{a: 2}"}})},
      {"delete_document", with({{"id", 1}})},
      {"list_collections", with({})},
      {"run_command", with({{"command", "{ping: 1}"}})},
      {"create_collection", with({})},
      {"rename_collection", with({{"from", base["coll"]}, {"to", "renamed"}})},
      {"drop_collection", with({})},
      {"database_stats", with({})},
      {"collection_stats", with({})},
      {"distinct_values", with({{"field", "a"}})},
      {"update_many", with({{"filter", "{}"}, {"update", "{$set: {b: 1}}"}})},
      {"delete_many", with({{"filter", "{}"}})},
      {"list_indexes", with({})},
      {"create_index", with({{"keys", "{a: 1}"}})},
      {"drop_index", with({{"name", "a_1"}})},
      {"set_index_hidden", with({{"name", "a_1"}, {"hidden", true}})},
      {"explain_find", with({{"query", {{"filter", "{}"}}}})},
      {"explain_aggregate", with({{"pipeline", "[]"}})},
      {"run_aggregation", with({{"pipeline", "[]"}})},
      {"preview_stages", with({{"stages", {"{$match: {}}"}}})},
      {"analyze_schema", with({})},
      {"drop_database", with({})},
  };
}

TEST_F(HardeningTest, EveryCommandRefusesEmptyAndForbiddenNamesAndTheProcessStaysUp) {
  const Json names[] = {
      {{"db", ""}, {"coll", "c"}},    {{"db", db_}, {"coll", ""}},
      {{"db", ""}, {"coll", ""}},     {{"db", "a.b"}, {"coll", "c"}},
      {{"db", db_}, {"coll", "$c"}},  {{"db", db_}, {"coll", ".c"}},
      {{"db", "a b"}, {"coll", "c"}}, {{"db", std::string(64, 'd')}, {"coll", "c"}},
  };
  for (const Json& name : names) {
    Json base = {{"connId", conn_id_}};
    for (auto& [k, v] : name.items()) base[k] = v;
    for (const auto& [command, args] : commands_with_names(base)) {
      SCOPED_TRACE(command + " " + name.dump());
      auto reply = harness_.call(command, args);
      if (command == "preview_stages") {
        // Failures of a preview are reported per stage.
        ASSERT_TRUE(reply.has_value());
        const Json previews = ipc::materialize(*reply);
        ASSERT_EQ(previews.size(), 1u);
        ASSERT_TRUE(previews[0]["error"].is_object()) << previews.dump();
        EXPECT_TRUE(previews[0]["error"]["code"].get<std::string>().starts_with("mongo")) << previews.dump();
        continue;
      }
      // A command whose names are not used as they are (a collection given
      // inside a command document, say) may reach the server, which refuses
      // it; either way the answer is an error of the driver layer.
      if (reply.has_value()) {
        // Only a command that ignores the collection gets this far: the
        // database ones, given a valid database.
        EXPECT_TRUE(name["db"] == db_) << reply->dump();
        continue;
      }
      const Json& error = reply.error().value();
      ASSERT_TRUE(error.is_object()) << error.dump();
      EXPECT_TRUE(error["code"].get<std::string>().starts_with("mongo")) << error.dump();
    }
  }
  // Still here, and the connection still works.
  harness_.ok("insert_documents", on("after", {{"documents", "[{a: 1}]"}}));
  EXPECT_EQ(harness_.ok("count_documents", on("after"))["count"], 1);
}

TEST_F(HardeningTest, AnEmptyCollectionNameIsRefusedBeforeTheDriverSeesIt) {
  for (const char* command : {"find_documents", "count_documents", "run_aggregation", "insert_documents"}) {
    Json args = on("", Json{{"query", {{"filter", "{}"}}}, {"pipeline", "[]"}, {"documents", "[{a: 1}]"}});
    auto reply = harness_.call(command, args);
    ASSERT_FALSE(reply.has_value()) << command;
    const Json& error = reply.error().value();
    EXPECT_EQ(error["code"], "mongo.invalidArgument") << command << error.dump();
    EXPECT_EQ(error["detail"], "invalid collection name \"\": it must not be empty") << command;
  }
}

std::size_t live_threads() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

TEST_F(HardeningTest, PreviewsRunAFewAtATimeAndAnswerInStageOrder) {
  harness_.ok("insert_documents", on("p", {{"documents", "[{n: 1}, {n: 2}, {n: 3}, {n: 4}, {n: 5}]"}}));
  // Stage i adds a field named after it, so each preview shows whether it
  // ran its own prefix of the pipeline.
  Json stages = Json::array();
  for (std::size_t i = 0; i < kMaxPreviewStages; ++i) {
    stages.push_back("{$addFields: {s" + std::to_string(i) + ": " + std::to_string(i) + "}}");
  }
  stages[7] = nullptr;
  stages[9] = "{oops";
  const std::size_t threads_before = live_threads();
  const Json previews = harness_.ok("preview_stages", on("p", {{"stages", stages}, {"sampleSize", 2}}));
  const std::size_t threads_after = live_threads();
  ASSERT_EQ(previews.size(), kMaxPreviewStages);
  for (std::size_t i = 0; i < kMaxPreviewStages; ++i) {
    SCOPED_TRACE(i);
    const Json& p = previews[i];
    if (i == 7) {
      EXPECT_TRUE(p["skipped"].get<bool>());
    } else if (i == 9) {
      EXPECT_TRUE(p["error"]["code"].get<std::string>().starts_with("parse.")) << p.dump();
    } else if (i > 9) {
      EXPECT_EQ(p["error"]["code"], "agg.previousStageError");
    } else {
      ASSERT_TRUE(p["error"].is_null()) << p.dump();
      ASSERT_EQ(p["docs"].size(), 2u);
      EXPECT_TRUE(p["docs"][0].contains("s" + std::to_string(i)));
      EXPECT_FALSE(p["docs"][0].contains("s" + std::to_string(i + 1)));
    }
  }
  // A hundred previews need no hundred threads: a few helpers at most.
  EXPECT_LE(threads_after, threads_before + kPreviewsAtOnce + 2);
}

TEST_F(HardeningTest, APreviewOfTooManyStagesIsRefused) {
  Json stages = Json::array();
  for (std::size_t i = 0; i <= kMaxPreviewStages; ++i) stages.push_back("{$match: {}}");
  auto reply = harness_.call("preview_stages", on("p", {{"stages", stages}}));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().value(), "invalid args `stages` for command `preview_stages`: at most " +
                                       std::to_string(kMaxPreviewStages) + " stages can be previewed, got " +
                                       std::to_string(kMaxPreviewStages + 1));
}

TEST_F(HardeningTest, DisconnectAnswersWhileACommandStillHoldsTheConnection) {
  const Json opened = harness_.ok("connect", {{"uri", uri_}, {"name", "second"}});
  const std::string other = opened["connId"].get<std::string>();
  // A command in flight: it holds a lease of the connection's pool until it
  // is done, here until the end of the test.
  auto client = state::client_by_conn_id(*harness_.state, other);
  ASSERT_OK(client);
  std::weak_ptr<mongo::Client> watched = *client;
  std::optional<mongo::Lease> lease;
  {
    auto leased = (*client)->lease();
    ASSERT_OK(leased);
    lease.emplace(std::move(*leased));
  }
  client->reset();

  // Disconnect must not wait for the command in flight.
  auto reply = harness_.start("disconnect", {{"connId", other}});
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "disconnect waited for the lease";
  EXPECT_TRUE(reply.get().has_value());
  EXPECT_EQ(harness_.error_code("find_documents",
                                {{"connId", other}, {"db", db_}, {"coll", "d"}, {"query", {{"filter", "{}"}}}}),
            "conn.notConnected");
  EXPECT_EQ(harness_.open_connections(), 1u);

  // The command in flight still finishes on its lease...
  bson_t ping = BSON_INITIALIZER;
  BSON_APPEND_INT32(&ping, "ping", 1);
  EXPECT_OK(mongo::run_command(*lease, "admin", ping));
  bson_destroy(&ping);
  // ...but the client gives no new lease, and goes with the last one.
  ASSERT_FALSE(watched.expired());
  EXPECT_ERROR(watched.lock()->lease(), "conn.notConnected");
  lease.reset();
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace mg::data
