/*
 * Checks how replies to replSetGetStatus, replSetGetConfig and listShards become a ReplStatus and
 * its JSON. Replies come from recorded fixtures or short extended JSON. build_repl_status then
 * merges status and config into one view, while single members, shard entries and errors go
 * straight to their own functions. Figures that a reply lacks are expected as nullopt and appear
 * as null in the JSON, so that a missing value can't be taken for a measured zero. Each test
 * builds its own input, and no order between them is needed.
 */
#include "monitor/repl_status.hpp"

#include <gtest/gtest.h>

#include "deep_bson.hpp"
#include "monitor/fixtures.hpp"

namespace mg::monitor {
namespace {

using testing::ejson;
using testing::fixture;
using testing::Json;

TEST(ReplStatus, ThreeMemberSetWithALaggingAndAnUnreachableMember) {
  // Only the inner "config" document is passed on, without the reply around it. The DocumentView
  // refers to this local, which therefore has to stay alive during the build call.
  bson::Document config = ejson(testing::fixture_json("repl_set_get_config.json")["config"]);
  ReplStatus r = build_repl_status(fixture("repl_set_get_status.json"), bson::DocumentView(config));
  EXPECT_EQ(r.kind, "replicaSet");
  EXPECT_EQ(r.set_name, "rs0");
  EXPECT_EQ(r.date_ms, 1765702800000);
  EXPECT_EQ(r.my_state, 1);
  EXPECT_EQ(r.term, 4);
  EXPECT_EQ(r.heartbeat_interval_ms, 2000);
  EXPECT_EQ(r.majority_vote_count, 2);
  EXPECT_EQ(r.voting_members_count, 3);
  EXPECT_EQ(r.last_committed_wall_ms, 1765702797500);
  EXPECT_EQ(r.last_election_date_ms, 1765600000000);
  EXPECT_EQ(r.last_election_reason, "electionTimeout");
  EXPECT_EQ(r.primary, "rs0-a:27017");
  EXPECT_EQ(r.lag_reference, "primary");
  // The maximum covers members that have a lag: 0.0 for the primary and 2.5 for the second member.
  // The unreachable third has none and does not take part.
  EXPECT_EQ(r.max_lag_secs, 2.5);
  // ASSERT rather than EXPECT, because the lines below index the members by position and must not
  // run on a shorter vector.
  ASSERT_EQ(r.members.size(), 3u);

  const ReplMember& a = r.members[0];
  EXPECT_EQ(a.lag_secs, 0.0);
  EXPECT_TRUE(a.is_self);
  // The text form of a BSON timestamp: seconds, a colon, then the increment that orders operations
  // within the same second.
  EXPECT_EQ(a.optime_ts, "1765702800:3");
  EXPECT_EQ(a.optime_term, 4);
  EXPECT_EQ(a.priority, 2.0);
  EXPECT_EQ(a.secondary_delay_secs, std::nullopt);  // 0 reads as no delay
  EXPECT_EQ(a.info_message, std::nullopt);          // empty text reads as none

  const ReplMember& b = r.members[1];
  EXPECT_EQ(b.lag_secs, 2.5);
  EXPECT_EQ(b.ping_ms, 3);
  EXPECT_EQ(b.sync_source_host, "rs0-a:27017");
  EXPECT_EQ(b.last_heartbeat_recv_ms, 1765702799200);

  const ReplMember& c = r.members[2];
  EXPECT_EQ(c.state, 8);
  EXPECT_EQ(c.state_str, "(not reachable/healthy)");
  EXPECT_EQ(c.health, 0.0);
  EXPECT_EQ(c.optime_date_ms, std::nullopt);  // the epoch reads as none
  // With no optime there is nothing to compare with the primary's. Taking the epoch literally
  // would instead report a lag of more than fifty years and spoil the maximum above.
  EXPECT_EQ(c.lag_secs, std::nullopt);
  EXPECT_TRUE(c.hidden);
  EXPECT_EQ(c.secondary_delay_secs, 3600);
  EXPECT_EQ(c.last_heartbeat_message, "Error connecting to rs0-c:27017 :: caused by :: Connection refused");

  Json json = to_json(r);
  // The keys are gathered in iteration order and compared as a vector, so a reordered key fails
  // just like a missing or an additional one. Fields without a value keep their key.
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind",
                                            "setName",
                                            "dateMs",
                                            "myState",
                                            "term",
                                            "heartbeatIntervalMs",
                                            "majorityVoteCount",
                                            "writeMajorityCount",
                                            "votingMembersCount",
                                            "lastCommittedWallMs",
                                            "lastElectionDateMs",
                                            "lastElectionReason",
                                            "primary",
                                            "lagReference",
                                            "maxLagSecs",
                                            "members",
                                            "shards",
                                            "balancerMode",
                                            "partialError",
                                            "message",
                                            "raw",
                                            "fetchedAtMs",
                                            "elapsedMs"}));
  // Comparing the dumped text also pins the number type: a lag is written as a floating-point
  // number and a state as an integer, "1" and not "1.0".
  EXPECT_EQ(json["members"][1]["lagSecs"].dump(), "2.5");
  EXPECT_EQ(json["members"][0]["state"].dump(), "1");
  EXPECT_EQ(json["raw"]["set"], "rs0");
  // A replica set has no shard list. Indexing a non-const Json would yield null for a missing key
  // too, so it is the key list above that proves "shards" is written.
  EXPECT_EQ(json["shards"], nullptr);
}

// Builds one entry of the status reply's members array. The name is "h" plus the id, which is why
// the cases expect "h0" as primary. Without optime_ms the optimeDate key is left out altogether,
// not set to null.
Json member(int id, int state, std::optional<std::int64_t> optime_ms) {
  Json m = {{"_id", id}, {"name", "h" + std::to_string(id)}, {"state", state}};
  if (optime_ms) m["optimeDate"] = {{"$date", {{"$numberLong", std::to_string(*optime_ms)}}}};
  return m;
}

// Lag is the reference's optime minus the member's, in seconds and never below 0. The reference is
// the primary if it has an optime, otherwise the newest optime among the members; with no optime
// at all there is neither a reference nor a maximum.
TEST(ReplStatus, LagRule) {
  struct Case {
    const char* name;
    Json members;
    std::optional<std::string> primary, reference;
    std::optional<double> max_lag;
    std::vector<std::optional<double>> lags;
  };
  // The lags stand in member order. A secondary at 12000 against a primary at 10000 would give -2
  // s and is held at 0.0. Without a primary, 13500 - 10000 = 3500 ms gives 3.5. The arbiter (state
  // 7) would be 9 s behind by its optime, yet it gets no lag and leaves the maximum at 0.0.
  const Case cases[] = {
      {"secondary ahead of the primary",
       Json::array({member(0, 1, 10000), member(1, 2, 12000)}),
       "h0",
       "primary",
       0.0,
       {0.0, 0.0}},
      {"no primary: newest is the reference",
       Json::array({member(0, 2, 10000), member(1, 2, 13500)}),
       std::nullopt,
       "newest",
       3.5,
       {3.5, 0.0}},
      {"primary without optime",
       Json::array({member(0, 1, std::nullopt), member(1, 2, 5000), member(2, 2, 6000)}),
       "h0",
       "newest",
       1.0,
       {std::nullopt, 1.0, 0.0}},
      {"no optime anywhere",
       Json::array({member(0, 1, std::nullopt)}),
       "h0",
       std::nullopt,
       std::nullopt,
       {std::nullopt}},
      {"arbiter has no lag",
       Json::array({member(0, 1, 10000), member(1, 7, 1000)}),
       "h0",
       "primary",
       0.0,
       {0.0, std::nullopt}},
  };
  for (const Case& c : cases) {
    // No config is passed: primary, reference and lags follow from the status reply alone.
    ReplStatus r = build_repl_status(ejson(Json{{"members", c.members}}), std::nullopt);
    EXPECT_EQ(r.primary, c.primary) << c.name;
    EXPECT_EQ(r.lag_reference, c.reference) << c.name;
    EXPECT_EQ(r.max_lag_secs, c.max_lag) << c.name;
    ASSERT_EQ(r.members.size(), c.lags.size()) << c.name;
    for (std::size_t i = 0; i < c.lags.size(); ++i) EXPECT_EQ(r.members[i].lag_secs, c.lags[i]) << c.name << " " << i;
  }
}

TEST(ReplStatus, MemberStateNamesAndOddFields) {
  struct Case {
    const char* member;
    int state;
    const char* state_str;
  };
  // A state that is missing or not a number becomes 6, whose name is UNKNOWN; codes without a name
  // keep their number and also read UNKNOWN. Fractions are cut off (2.9 gives 2), and a value
  // beyond int is held at its maximum, so 1e12 gives 2147483647. An empty stateStr counts as
  // missing, and the name then comes from the code.
  const Case cases[] = {
      {R"({"state": 4})", 4, "UNKNOWN"},
      {R"({"state": 11})", 11, "UNKNOWN"},
      {R"({"state": -1})", -1, "UNKNOWN"},
      {R"({})", 6, "UNKNOWN"},
      {R"({"state": 7, "stateStr": ""})", 7, "ARBITER"},
      {R"({"state": 2.9})", 2, "SECONDARY"},
      {R"({"state": 1e12})", 2147483647, "UNKNOWN"},
      {R"({"state": "1"})", 6, "UNKNOWN"},
  };
  for (const Case& c : cases) {
    ReplMember m = parse_member_status(ejson(c.member));
    EXPECT_EQ(m.state, c.state) << c.member;
    EXPECT_EQ(m.state_str, c.state_str) << c.member;
  }
  // Here optime is a bare timestamp instead of a document holding timestamp and term. The
  // timestamp is still read, while the term stays absent instead of becoming 0.
  ReplMember bare = parse_member_status(ejson(R"({"optime": {"$timestamp": {"t": 12, "i": 3}}})"));
  EXPECT_EQ(bare.optime_ts, "12:3");
  EXPECT_EQ(bare.optime_term, std::nullopt);
  EXPECT_EQ(bare.name, "");
}

TEST(ReplStatus, ConfigMerge) {
  const char* status =
      R"({"members": [{"_id": 0, "name": "a:1"}, {"_id": 1, "name": "b:1"}, {"_id": 2, "name": "c:1"}]})";
  struct Case {
    const char* name;
    const char* config;
    int merged_into;  // -1: nowhere
    std::optional<double> delay;
  };
  // A config entry belongs to the first member, in status order, that matches by id or by host.
  // With _id 2 (c:1) and host b:1 both b and c match, and b wins because it stands earlier. A
  // secondaryDelaySecs that is present decides even when it is 0, so the slaveDelay of 60 beside
  // it is not consulted.
  const Case cases[] = {
      {"by id", R"({"_id": 1, "host": "x:9", "priority": 5})", 1, std::nullopt},
      {"id and host of two members: the first in status order", R"({"_id": 2, "host": "b:1", "priority": 5})", 1,
       std::nullopt},
      {"host alone", R"({"host": "c:1", "priority": 5})", 2, std::nullopt},
      {"neither", R"({"priority": 5})", -1, std::nullopt},
      {"delay 0 hides slaveDelay", R"({"_id": 0, "priority": 5, "secondaryDelaySecs": 0, "slaveDelay": 60})", 0,
       std::nullopt},
      {"slaveDelay alone", R"({"_id": 0, "priority": 5, "slaveDelay": 60})", 0, 60.0},
  };
  for (const Case& c : cases) {
    bson::Document config = ejson(std::string(R"({"members": [)") + c.config + "]}");
    ReplStatus r = build_repl_status(ejson(status), bson::DocumentView(config));
    // Looks at the three members and not just the expected one, so that an entry merged into two
    // of them, or into a wrong one, fails as well.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r.members[i].priority, i == c.merged_into ? std::optional<double>(5) : std::nullopt)
          << c.name << " member " << i;
    }
    // The "neither" case has -1 here, which must not be used as an index.
    if (c.merged_into >= 0) {
      EXPECT_EQ(r.members[c.merged_into].secondary_delay_secs, c.delay) << c.name;
    }
  }
}

TEST(ReplStatus, ShardEntriesAndClusterErrors) {
  Json shards = testing::fixture_json("list_shards.json")["shards"];
  ShardSummary draining = parse_shard_entry(ejson(shards[1]));
  EXPECT_EQ(to_json(draining).dump(),
            R"({"id":"shard01","host":"shard01/sh1-a:27018,sh1-b:27018","state":1.0,"draining":true})");
  // An _id that is not a string gives an empty id instead of an error, and a missing state is
  // null, apart from any real state number.
  EXPECT_EQ(to_json(parse_shard_entry(ejson(R"({"_id": 5})"))).dump(),
            R"({"id":"","host":"","state":null,"draining":false})");

  AppError refused = AppError("mongo.unauthorized").with_detail("not authorized on admin to execute command");
  // An authorization error gets a cluster code and the name of the refused command, and keeps the
  // server's own text as detail. The network error below comes back unchanged.
  EXPECT_EQ(map_cluster_error(refused, "listShards").to_json().dump(),
            R"({"code":"cluster.unauthorized","params":{"command":"listShards"},)"
            R"("detail":"not authorized on admin to execute command"})");
  AppError network("mongo.network");
  EXPECT_EQ(map_cluster_error(network, "listShards"), network);
  // A command error proves that a server replied, even if it refused; network and unreachable
  // errors prove nothing of the kind.
  EXPECT_TRUE(server_answered(AppError("mongo.command").with_param("codeName", "NoReplicationEnabled")));
  EXPECT_FALSE(server_answered(network));
  EXPECT_FALSE(server_answered(AppError("mongo.unreachable")));
}

// A reply nested deeper than the JSON writer takes fails its own part of
// the view (no "raw", a partial error naming the command) and nothing else.
TEST(ReplStatus, RepliesNestedTooDeeplyFailOnlyTheirPart) {
  const bson::Document deep = mg::testing::nested_bson("x", 450);
  bson::Document status = fixture("repl_set_get_status.json");
  // libbson copies the nested document into the reply; the -1 tells it to measure the key's length
  // itself. The fixture's own fields stay, which is what lets the members and the primary still be
  // checked.
  bson_append_document(status.mutable_get(), "deep", -1, &deep.get());
  const ReplStatus replica = build_repl_status(status, std::nullopt);
  EXPECT_EQ(replica.members.size(), 3u);
  EXPECT_EQ(replica.primary, "rs0-a:27017");
  EXPECT_EQ(replica.raw, nullptr);
  ASSERT_TRUE(replica.partial_error.has_value());
  EXPECT_EQ(replica.partial_error->code(), "other");
  EXPECT_EQ(replica.partial_error->to_json()["params"]["command"], "replSetGetStatus");
  // The view has to remain writable after the failure, which it can only be if the deep reply was
  // dropped and not kept in "raw".
  EXPECT_NO_THROW((void)to_json(replica).dump());

  bson::Document shards = fixture("list_shards.json");
  bson_append_document(shards.mutable_get(), "deep", -1, &deep.get());
  ReplStatus mongos;
  mongos.kind = "mongos";
  // Adds to a view that already exists, so the test makes one by hand. The shard list is still
  // filled in although the same reply is too deep for "raw".
  add_list_shards(mongos, shards);
  ASSERT_TRUE(mongos.shards);
  EXPECT_EQ(mongos.shards->size(), testing::fixture_json("list_shards.json")["shards"].size());
  EXPECT_EQ(mongos.raw, nullptr);
  ASSERT_TRUE(mongos.partial_error.has_value());
  EXPECT_EQ(mongos.partial_error->to_json()["params"]["command"], "listShards");
  EXPECT_NO_THROW((void)to_json(mongos).dump());

  // Within the limit the reply is the raw member, as before.
  ReplStatus plain;
  // The temporary reply is gone once this statement ends, so the checks below also rely on "raw"
  // holding its own data.
  add_list_shards(plain, fixture("list_shards.json"));
  EXPECT_EQ(plain.partial_error, std::nullopt);
  EXPECT_TRUE(plain.raw.is_object());
}

}  // namespace
}  // namespace mg::monitor
