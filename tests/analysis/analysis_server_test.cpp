// Analysis and index creation against the test server.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "analysis/index_many.hpp"
#include "analysis/slow_op_analysis.hpp"
#include "bson/document.hpp"
#include "bson/extended_json.hpp"
#include "bson/scalar_text.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/thread_set.hpp"
#include "mongo/operations.hpp"
#include "monitor/quick_command.hpp"
#include "monitor/server_status.hpp"
#include "standin/standin.hpp"
#include "testing.hpp"

namespace mg::analysis {
namespace {

using Json = mg::Json;

class AnalysisOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = mongo::Client::create(mg::testing::test_server_uri());
    ASSERT_OK(created);
    client_ = *created;
    db_ = "an_test_" + std::to_string(std::random_device{}());
    run(R"({"create":"items"})");
  }
  void TearDown() override {
    if (client_) run(R"({"dropDatabase":1})");
  }

  void run(const char* command) {
    auto doc = bson::from_json(Json::parse(command));
    ASSERT_OK(doc);
    ASSERT_OK(mongo::run_command(*client_, db_, doc->get()));
  }

  std::string create_indexes(int count) {
    std::string command = R"({"createIndexes":"items","indexes":[)";
    for (int i = 0; i < count; ++i) {
      if (i) command += ",";
      command += R"({"key":{"f)" + std::to_string(i) + R"(":1},"name":"f)" + std::to_string(i) + R"(_1"})";
    }
    return command + "]}";
  }

  Json analyse(const std::string& ns, const char* command, const LoggedStats& stats = {}) {
    auto result = analyze_command(*client_, ns, Json::parse(command), stats);
    if (!result) return Json{{"error", result.error().code()}};
    return *result;
  }

  std::shared_ptr<mongo::Client> client_;
  std::string db_;
};

TEST_F(AnalysisOnServer, InsertsWithManyIndexes) {
  auto five = analyse(db_ + ".items", R"({"insert":"items","documents":[{"a":1}]})");
  EXPECT_EQ(five["verdict"], "na");
  EXPECT_EQ(five["findings"].dump(), R"([{"code":"an.notAnalyzable","severity":"info","params":{"op":"insert"}}])");
  run(create_indexes(5).c_str());  // with _id_: six indexes
  auto six = analyse(db_ + ".items", R"({"insert":"items","documents":[{"a":1}]})");
  ASSERT_EQ(six["findings"].size(), 2u);
  EXPECT_EQ(six["findings"][1].dump(), R"({"code":"an.manyIndexesWrite","severity":"info","params":{"n":"6"}})");
  auto missing = analyse(db_ + ".nothing_here", R"({"insert":"nothing_here"})");
  EXPECT_EQ(missing["findings"].size(), 1u);
}

TEST_F(AnalysisOnServer, FindIsExplainedOnTheNamedCollection) {
  run(R"({"createIndexes":"b","indexes":[{"key":{"status":1,"qty":-1},"name":"sq"}]})");
  LoggedStats stats;
  stats.docs_examined = 5000;
  stats.nreturned = 5;
  stats.plan_summary = "COLLSCAN";
  auto a = analyse(db_ + ".a", R"({"find":"b","filter":{"status":"A"},"$db":"x"})", stats);
  EXPECT_EQ(a["db"], db_);
  EXPECT_EQ(a["coll"], "b");
  EXPECT_EQ(a["op"], "find");
  EXPECT_EQ(a["verdict"], "bad");
  EXPECT_EQ(a["docsExamined"].dump(), "5000.0");
  EXPECT_TRUE(a["keysExamined"].is_null());
  EXPECT_EQ(a["filter"].dump(), R"({"status":"A"})");
  // The index on b was listed: the suggestion says it exists.
  ASSERT_TRUE(a["suggestion"].is_object());
  EXPECT_EQ(a["suggestion"]["existing"], "sq");
  // The server either explains (no winning plan: empty stages) or refuses;
  // both leave a usable analysis.
  EXPECT_TRUE(a["explain"].is_object() != a["explainError"].is_object());
  std::string keys;
  for (const auto& [k, v] : a.items()) keys += k + ",";
  EXPECT_EQ(keys,
            "op,db,coll,verdict,indexUsed,indexUsedKeys,planStages,docsExamined,keysExamined,returned,findings,"
            "suggestion,filter,sort,explain,explainError,");
}

TEST_F(AnalysisOnServer, IndexUsedFromThePlanSummary) {
  LoggedStats stats;
  stats.plan_summary = "IXSCAN { status: 1 }";
  EXPECT_EQ(analyse(db_ + ".items", R"({"count":"items"})", stats)["indexUsed"], "{ status: 1 }");
  stats.plan_summary = "IXSCAN";
  EXPECT_TRUE(analyse(db_ + ".items", R"({"count":"items"})", stats)["indexUsed"].is_null());
}

TEST_F(AnalysisOnServer, BadCommands) {
  EXPECT_EQ(analyse(db_, R"("find")")["error"], "an.badCommand");
  EXPECT_EQ(analyse(db_, "5")["error"], "an.badCommand");
  EXPECT_EQ(analyse(db_, R"({"find":{"$numberLong":"abc"}})")["error"], "other");
  auto empty = analyse(db_, "{}");
  EXPECT_EQ(empty["verdict"], "na");
  EXPECT_EQ(empty["findings"][0]["params"]["op"], "");
  EXPECT_EQ(empty["coll"], "");
}

TEST_F(AnalysisOnServer, CreateIndexManyReportsEachTarget) {
  state::AppState state;
  state.connections.with_write([&](auto& map) { map.emplace("live", state::ConnectionEntry{"live", {}, client_}); });
  const std::vector<IndexTarget> targets = {{"gone", db_}, {"live", db_}, {"live", db_}};
  auto results = create_index_many(state, targets, "items", "{ a: 1, b: -1 }", "a_1_b_-1");
  ASSERT_OK(results);
  ASSERT_EQ(results->size(), 3u);
  Json json = *results;
  EXPECT_EQ(json[0]["ok"], false);
  EXPECT_EQ(json[0]["error"]["code"], "conn.notConnected");
  EXPECT_EQ(json[1].dump(), R"({"connId":"live","db":")" + db_ + R"(","ok":true,"error":null})");
  EXPECT_EQ(json[2]["ok"], true);  // already there: still success
  auto names = fetch_index_keys(*client_, db_, "items").indexes;
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].name, "a_1_b_-1");

  auto clash = create_index_many(state, {{"live", db_}}, "items", "{ z: 1 }", "a_1_b_-1");
  ASSERT_OK(clash);
  EXPECT_FALSE((*clash)[0].ok);
  EXPECT_EQ((*clash)[0].error->code().substr(0, 5), "mongo");

  EXPECT_ERROR(create_index_many(state, {}, "items", "{ a: ", "x"), "parse.valueEnd");
  auto none = create_index_many(state, {}, "items", "{a: 1}", "x");
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace mg::analysis

#include "app_harness.hpp"

namespace mg::analysis {
namespace {

// The commands as the interface calls them: argument decoding included.
// The explain meets a dropped connection and fails; the index listing that
// follows still reads the indexes, so the analysis names the index the
// collection has instead of advising to create it.
TEST(AnalysisAfterADroppedConnection, ListsTheIndexesAfterTheFailedExplain) {
  auto options =
      standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone);
  ASSERT_OK(options);
  auto standin = standin::StandIn::start(std::move(*options));
  ASSERT_OK(standin);
  auto looks = std::make_shared<ThreadSet>();
  auto client = mongo::Client::create((*standin)->uri(), {.looks = looks});
  ASSERT_OK(client);
  const std::string db = "an_drop_" + std::to_string(std::random_device{}());
  auto command = bson::from_json(Json::parse(R"({"createIndexes":"items","indexes":[{"key":{"a":1},"name":"a_1"}]})"));
  ASSERT_OK(command);
  ASSERT_OK(mongo::run_command(**client, db, command->get()));

  LoggedStats stats;
  stats.docs_examined = 5000;
  stats.keys_examined = 0;
  stats.nreturned = 1;
  stats.plan_summary = "COLLSCAN";
  (*standin)->drop_connections();
  auto analysis = analyze_command(**client, db + ".items", Json::parse(R"({"find":"items","filter":{"a":5}})"), stats);
  ASSERT_OK(analysis);
  const Json out = *analysis;
  EXPECT_NE(out["explainError"], nullptr) << "the explain met the dropped connection";
  std::vector<std::string> codes;
  for (const Json& finding : out["findings"]) codes.push_back(finding["code"]);
  EXPECT_NE(std::ranges::find(codes, "an.indexExistsNotUsed"), codes.end()) << out["findings"].dump();
  EXPECT_EQ(std::ranges::find(codes, "an.suggestIndex"), codes.end()) << out["findings"].dump();

  // A monitoring read that meets a dropped connection leaves the driver
  // taking the server for down; a listing right after it still reads the
  // indexes.
  (*standin)->drop_connections();
  EXPECT_FALSE(monitor::metrics_server_status(**client, *real_clock()).has_value());
  const auto listed = fetch_index_keys(**client, db, "items");
  ASSERT_EQ(listed.indexes.size(), 2u);
  EXPECT_EQ(listed.indexes[1].name, "a_1");
  EXPECT_FALSE(listed.partial);

  // A listing the server splits into batches is read to its end.
  const auto split = fetch_index_keys(**client, db, "split");
  ASSERT_EQ(split.indexes.size(), 2u);
  EXPECT_EQ(split.indexes[0].name, "_id_");
  EXPECT_EQ(split.indexes[1].name, "a_1");
  EXPECT_FALSE(split.partial);

  auto drop = bson::from_json(Json::parse(R"({"dropDatabase":1})"));
  ASSERT_OK(drop);
  (void)mongo::run_command(**client, db, drop->get());
}

std::unique_ptr<standin::StandIn> standin_refusing(std::set<std::string> unauthorized) {
  auto options =
      standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone);
  EXPECT_TRUE(options.has_value());
  if (!options) return nullptr;
  options->unauthorized = std::move(unauthorized);
  auto started = standin::StandIn::start(std::move(*options));
  EXPECT_TRUE(started.has_value());
  return started ? std::move(*started) : nullptr;
}

std::vector<std::string> finding_codes(const Json& analysis) {
  std::vector<std::string> codes;
  for (const Json& finding : analysis["findings"]) codes.push_back(finding["code"]);
  return codes;
}

// A refused getMore keeps the first batch of the index listing: the
// analysis names the index it read and says the listing is partial.
TEST(AnalysisOfAPartialIndexListing, KeepsWhatWasReadAndSaysSo) {
  auto standin = standin_refusing({"getMore"});
  ASSERT_TRUE(standin);
  auto client = mongo::Client::create(standin->uri());
  ASSERT_OK(client);
  const auto listing = fetch_index_keys(**client, "an_partial", "split");
  ASSERT_EQ(listing.indexes.size(), 1u);
  EXPECT_EQ(listing.indexes[0].name, "_id_");
  EXPECT_TRUE(listing.partial);

  LoggedStats stats;
  stats.docs_examined = 5000;
  stats.nreturned = 1;
  stats.plan_summary = "COLLSCAN";
  auto analysis =
      analyze_command(**client, "an_partial.split", Json::parse(R"({"find":"split","filter":{"a":5}})"), stats);
  ASSERT_OK(analysis);
  const auto codes = finding_codes(*analysis);
  EXPECT_NE(std::ranges::find(codes, "an.indexListPartial"), codes.end()) << Json(*analysis)["findings"].dump();

  // A listing read whole says nothing of the kind.
  auto whole = standin_refusing({});
  ASSERT_TRUE(whole);
  auto whole_client = mongo::Client::create(whole->uri());
  ASSERT_OK(whole_client);
  auto complete =
      analyze_command(**whole_client, "an_partial.split", Json::parse(R"({"find":"split","filter":{"a":5}})"), stats);
  ASSERT_OK(complete);
  const auto complete_codes = finding_codes(*complete);
  EXPECT_EQ(std::ranges::find(complete_codes, "an.indexListPartial"), complete_codes.end());
}

// "Create index" after a slow run, then the same run analysed again: the
// server's index statistics date the index after the logged run, so the
// analysis says the index is newer than the run and advises no hint; a run
// logged after the index still gets the usual advice.
TEST(AnalysisAfterCreatingTheIndex, SaysTheRunPredatesTheIndex) {
  auto standin = standin_refusing({});
  ASSERT_TRUE(standin);
  auto client = mongo::Client::create(standin->uri());
  ASSERT_OK(client);
  const std::string db = "an_newer_" + std::to_string(std::random_device{}());
  auto insert = bson::from_json(Json::parse(R"({"insert":"orders","documents":[{"status":"new"}]})"));
  ASSERT_OK(insert);
  ASSERT_OK(mongo::run_command(**client, db, insert->get()));

  LoggedStats stats;
  stats.docs_examined = 5000;
  stats.nreturned = 1;
  stats.plan_summary = "COLLSCAN";
  stats.logged_at = *bson::detail::relaxed_date_text(real_clock()->epoch_ms() - 60000);
  const Json find = Json::parse(R"({"find":"orders","filter":{"status":"new"}})");
  auto before = analyze_command(**client, db + ".orders", find, stats);
  ASSERT_OK(before);
  auto codes = finding_codes(*before);
  EXPECT_NE(std::ranges::find(codes, "an.suggestIndex"), codes.end()) << Json(*before)["findings"].dump();

  auto create =
      bson::from_json(Json::parse(R"({"createIndexes":"orders","indexes":[{"key":{"status":1},"name":"status_1"}]})"));
  ASSERT_OK(create);
  ASSERT_OK(mongo::run_command(**client, db, create->get()));
  auto again = analyze_command(**client, db + ".orders", find, stats);
  ASSERT_OK(again);
  codes = finding_codes(*again);
  EXPECT_NE(std::ranges::find(codes, "an.indexNewerThanRun"), codes.end()) << Json(*again)["findings"].dump();
  EXPECT_EQ(std::ranges::find(codes, "an.indexExistsNotUsed"), codes.end());
  EXPECT_EQ(std::ranges::find(codes, "an.bestIndexUsed"), codes.end());

  stats.logged_at = *bson::detail::relaxed_date_text(real_clock()->epoch_ms() + 60000);
  auto later = analyze_command(**client, db + ".orders", find, stats);
  ASSERT_OK(later);
  codes = finding_codes(*later);
  EXPECT_EQ(std::ranges::find(codes, "an.indexNewerThanRun"), codes.end());
  EXPECT_NE(std::ranges::find(codes, "an.indexExistsNotUsed"), codes.end()) << Json(*later)["findings"].dump();

  auto drop = bson::from_json(Json::parse(R"({"dropDatabase":1})"));
  ASSERT_OK(drop);
  (void)mongo::run_command(**client, db, drop->get());
}

// Once the driver knows the server is gone, the analysis fails as the
// monitor's readings do: at once with the monitor's own error, not after
// the whole server-selection timeout with the driver's.
TEST(AnalysisOfAServerThatIsGone, FailsAsTheMonitorDoes) {
  auto standin = standin_refusing({});
  ASSERT_TRUE(standin);
  auto client = mongo::Client::create(standin->uri() + "&serverSelectionTimeoutMS=60000");
  ASSERT_OK(client);
  ASSERT_OK(monitor::metrics_server_status(**client, *real_clock()));
  standin.reset();  // the server goes away
  // The monitor's readings learn it: the one that meets the closed socket,
  // then those after the driver's look that finds no server.
  ASSERT_TRUE(mg::testing::wait_until(
      [&] {
        auto status = monitor::metrics_server_status(**client, *real_clock());
        return !status && status.error().detail() == monitor::kNoServerUp;
      },
      std::chrono::seconds(30)));
  LoggedStats stats;
  auto analysis =
      analyze_command(**client, "an_gone.items", Json::parse(R"({"find":"items","filter":{"a":5}})"), stats);
  ASSERT_FALSE(analysis.has_value());
  EXPECT_EQ(analysis.error().code(), "mongo.unreachable");
  EXPECT_EQ(analysis.error().detail(), std::string(monitor::kNoServerUp));
}

TEST(AnalysisCommands, StatsDecodingAndResults) {
  mg::testing::AppHarness harness;
  const std::string conn = harness.ok("connect", {{"uri", mg::testing::test_server_uri()}})["connId"];
  const Json command = Json::parse(R"({"insert":"items"})");
  struct Case {
    const char* stats;
    bool accepted;
  };
  const Case cases[] = {
      {"{}", true},
      {R"({"docsExamined":120,"keysExamined":120.0,"nreturned":null,"planSummary":"COLLSCAN","x":1})", true},
      {R"([1, 2, 3, "IXSCAN { a: 1 }"])", true},
      {R"([1, 2, 3, null, true])", true},
      {R"([1, 2, 3, null, true, 6])", false},
      {R"({"hasSortStage":null})", false},
      {R"({"docsExamined":"5"})", false},
  };
  for (const Case& c : cases) {
    auto reply =
        harness.call("analyze_slow_op",
                     {{"connId", conn}, {"ns", "an_cmd.items"}, {"command", command}, {"stats", Json::parse(c.stats)}});
    EXPECT_EQ(reply.has_value(), c.accepted) << c.stats;
    if (reply && c.accepted) {
      EXPECT_EQ((*reply)["verdict"], "na") << c.stats;
    }
  }
  auto patterns = harness.ok("query_patterns", Json::object());
  EXPECT_EQ(patterns.dump(), R"({"patterns":[],"servers":[]})");
  auto refused = harness.call("pattern_capture_start", {{"connId", conn}, {"seconds", 30.5}, {"sampleRate", 1}});
  EXPECT_FALSE(refused.has_value());
  auto no_monitor = harness.call("pattern_capture_start", {{"connId", conn}, {"seconds", 30}, {"sampleRate", 1}});
  ASSERT_FALSE(no_monitor.has_value());
  EXPECT_EQ(no_monitor.error().value()["code"], "patterns.noMonitor");
  auto results = harness.ok("create_index_many", {{"targets", Json::array({Json::array({"nope", "an_cmd"})})},
                                                  {"coll", "items"},
                                                  {"keys", "{a: 1}"},
                                                  {"name", "a_1"}});
  EXPECT_EQ(results[0]["error"]["code"], "conn.notConnected");
}

// A stop never waits in the page's quick lane: six stops of captures whose
// servers stopped answering leave the lane free for a quick call at once,
// hold no thread while they wait, and each answers once its wait is over
// (5 s of the program's clock); the settings come back once the servers
// answer again.
TEST(CaptureStopTest, StopsOfFrozenServersLeaveTheQuickLaneFree) {
  constexpr int kServers = 6;
  std::mutex mutex;
  std::condition_variable released;
  bool frozen = false;
  auto thaw = [&] {
    {
      std::lock_guard lock(mutex);
      frozen = false;
    }
    released.notify_all();
  };
  std::vector<std::unique_ptr<standin::StandIn>> servers;
  for (int i = 0; i < kServers; ++i) {
    auto options =
        standin::options_in_front_of(mg::testing::test_server_uri(), MG_MONITOR_FIXTURES, standin::Kind::standalone);
    ASSERT_OK(options);
    options->on_command = [&](const std::string& command) {
      std::unique_lock lock(mutex);
      if (command == "profile") released.wait(lock, [&] { return !frozen; });
    };
    auto started = standin::StandIn::start(std::move(*options));
    ASSERT_OK(started);
    servers.push_back(std::move(*started));
  }
  auto clock = std::make_shared<ManualClock>();
  mg::testing::AppHarness harness(platform::system_env()->with_clock(clock));
  std::vector<std::string> ids;
  for (const auto& server : servers) {
    ids.push_back(harness.ok("connect", {{"uri", server->uri()}, {"name", "frozen"}}).value("connId", ""));
    ASSERT_FALSE(ids.back().empty());
    harness.ok("perf_start", {{"connId", ids.back()}, {"intervalMs", 60000}});
    harness.ok("pattern_capture_start", {{"connId", ids.back()}, {"seconds", 600}, {"sampleRate", 0.5}});
    EXPECT_EQ(server->profiler_slowms(), 0);
  }
  {
    std::lock_guard lock(mutex);
    frozen = true;
  }
  std::vector<std::future<ipc::Reply>> stops;
  stops.reserve(ids.size());
  for (const std::string& id : ids) stops.push_back(harness.start("pattern_capture_stop", {{"connId", id}}));
  // The stops' waits end only as the program's clock moves, and it stands
  // still here: a quick call held behind them would never answer, so the
  // time allowed is a busy machine's, not a bound.
  auto quick = harness.start("capture_left_list", Json::object());
  const bool quick_answered = quick.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!quick_answered) clock->advance(std::chrono::seconds(5));
  EXPECT_TRUE(quick_answered) << "a quick call waited behind the stops";
  for (auto& stop : stops) EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The stops' wait ends on the program's clock, with no thread held. A
  // stop puts its wait on the timer queue when its command runs, which on a
  // busy machine may come after a step: the clock steps until each answers.
  for (auto& stop : stops) {
    bool answered = false;
    for (int step = 0; step < 40 && !answered; ++step) {
      clock->advance(std::chrono::seconds(5));
      answered = stop.wait_for(std::chrono::milliseconds(250)) == std::future_status::ready;
    }
    ASSERT_TRUE(answered) << "a stop did not answer once its wait was over";
    auto reply = stop.get();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, nullptr);
  }
  thaw();
  // The restores a freeze ended are tried again on the program's clock;
  // each try is a call to the server, slow on a loaded machine under a
  // sanitizer.
  for (std::size_t i = 0; i < servers.size(); ++i) {
    EXPECT_TRUE(mg::testing::wait_until(
        [&] {
          clock->advance(std::chrono::seconds(2));
          return servers[i]->profiler_slowms() == 100;
        },
        std::chrono::seconds(60)))
        << i;
  }
  for (const std::string& id : ids) (void)harness.call("disconnect", {{"connId", id}});
}

}  // namespace
}  // namespace mg::analysis
