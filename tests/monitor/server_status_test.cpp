/*
 * Checks how a serverStatus reply is read and how two readings yield a PerfSample.
 * read_server_status puts identity fields into members and the figures into an array indexed by
 * StatusValue. compute_perf_sample then takes the current reading first and the previous one
 * second: counters become rates per second, latency totals become averages per operation, and
 * gauges are copied from the current reading. Figures that can't be computed are 0, and the JSON
 * names the unreported ones. Inputs are recorded fixtures, short extended JSON replies and
 * readings filled in by hand.
 */
#include "monitor/server_status.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>

#include "monitor/fixtures.hpp"

namespace mg::monitor {
namespace {

using testing::ejson;
using testing::fixture;
using testing::Json;

TEST(ServerStatusReading, ReadsIdentityAndCountersOfAStandalone) {
  // The timestamp is the caller's argument and is kept to the millisecond; it does not come from
  // the reply.
  ServerStatusReading r = read_server_status(fixture("server_status_standalone_1.json"), 1765700000123);
  EXPECT_EQ(r.timestamp_ms, 1765700000123);
  EXPECT_EQ(r.host, "db1.example.net:27017");
  EXPECT_EQ(r.version, "7.0.12");
  EXPECT_EQ(r.process, "mongod");
  EXPECT_EQ(r.uptime_secs, 86400.0);
  // A standalone belongs to no set, so its role is unknown and not false.
  EXPECT_EQ(r.set_name, std::nullopt);
  EXPECT_EQ(r.is_primary, std::nullopt);
  EXPECT_EQ(r.cache_max_bytes, 8589934592.0);
  EXPECT_EQ(r.value(StatusValue::insert), 1000);
  EXPECT_EQ(r.value(StatusValue::command), 8000);
  EXPECT_EQ(r.value(StatusValue::cache_bytes), 104857600);
  EXPECT_EQ(r.value(StatusValue::active_writers), 1);
  EXPECT_EQ(r.value(StatusValue::command_ops), 2000);

  Json header = perf_header_json(r);
  // Comparing text fixes the order of the keys, the nulls for absent values and the number types:
  // an integer timestamp beside floating-point uptime and cache size.
  EXPECT_EQ(header.dump(),
            R"({"timestampMs":1765700000123,"host":"db1.example.net:27017","version":"7.0.12","process":"mongod",)"
            R"("uptimeSecs":86400.0,"setName":null,"isPrimary":null,"cacheMaxBytes":8589934592.0})");
}

// An uptime the server did not report is absent, not zero.
TEST(ServerStatusReading, AnUnreportedUptimeIsAbsent) {
  // An uptime of the wrong type is treated like a missing one; the reading as a whole does not
  // fail because of it.
  for (const char* reply : {R"({"host": "h:1", "ok": 1})", R"({"host": "h:1", "uptime": "long", "ok": 1})"}) {
    ServerStatusReading r = read_server_status(testing::ejson(reply), 5);
    EXPECT_EQ(r.uptime_secs, std::nullopt) << reply;
    EXPECT_EQ(perf_header_json(r)["uptimeSecs"], nullptr) << reply;
  }
}

TEST(ServerStatusReading, ReadsTheReplicaSetRoleAndLacksTheCacheOfAServerWithoutWiredTiger) {
  ServerStatusReading r = read_server_status(fixture("server_status_replica_member.json"), 5);
  EXPECT_EQ(r.set_name, "rs0");
  EXPECT_EQ(r.is_primary, true);
  EXPECT_EQ(r.cache_max_bytes, std::nullopt);
  // value() returns a plain number, so a missing counter reads as 0, while the optional cache
  // limit above can say that it is absent.
  EXPECT_EQ(r.value(StatusValue::cache_bytes), 0);
  EXPECT_EQ(r.value(StatusValue::getmore), 40);  // Int32 counters read like Int64 ones
  EXPECT_EQ(perf_header_json(r)["cacheMaxBytes"], nullptr);
}

// A process id is a whole number in the 64-bit range; anything else a
// server sends there is no process id (and no undefined conversion).
TEST(ServerStatusReading, TakesOnlyAWholeProcessIdInRange) {
  struct Case {
    const char* pid;
    std::optional<std::int64_t> expected;
  };
  // A double is accepted if it is whole and fits, so 4121.0 passes and 4121.5 does not. The
  // largest int64 has no exact double and rounds up to 2^63, one past the range; -1e19 lies below
  // the lower end of about -9.22e18. Digits inside a string are not converted.
  const Case cases[] = {
      {R"({"$numberLong": "4121"})", 4121},
      {"4121.0", 4121},
      {"-7", -7},
      {"4121.5", std::nullopt},
      {"1e300", std::nullopt},
      {"-1e19", std::nullopt},
      {"9223372036854775807.0", std::nullopt},  // 2^63 as a double
      {R"({"$numberDouble": "NaN"})", std::nullopt},
      {R"({"$numberDouble": "Infinity"})", std::nullopt},
      {R"("4121")", std::nullopt},
  };
  for (const Case& c : cases) {
    ServerStatusReading r = read_server_status(ejson(std::string(R"({"host": "h:1", "pid": )") + c.pid + "}"), 0);
    EXPECT_EQ(r.pid, c.expected) << c.pid;
  }
}

TEST(ServerStatusReading, ReadsEveryNumericTypeAndNothingElse) {
  struct Case {
    const char* name;
    const char* value;
    double expected;
  };
  // Values are held as doubles. 9007199254740993 is 2^53 + 1, which a double can't represent, so
  // 2^53 is expected. Strings and booleans are not turned into numbers and read as 0.
  const Case cases[] = {
      {"int32", R"({"$numberInt": "7"})", 7},
      {"int64", R"({"$numberLong": "9007199254740993"})", 9007199254740992.0},
      {"double", R"({"$numberDouble": "2.5"})", 2.5},
      {"decimal128", R"({"$numberDecimal": "12.75"})", 12.75},
      {"string", R"("12")", 0},
      {"boolean", "true", 0},
      {"array on the way", "null", 0},
  };
  for (const Case& c : cases) {
    std::string text = std::string(R"({"opcounters": {"insert": )") + c.value + "}}";
    // This case replaces the whole reply and ignores its value column. With an array where an
    // object is expected, the path to "insert" ends there and gives 0, not the 5 inside the array.
    if (std::string_view(c.name) == "array on the way") text = R"({"opcounters": [{"insert": 5}]})";
    ServerStatusReading r = read_server_status(ejson(text), 0);
    EXPECT_EQ(r.value(StatusValue::insert), c.expected) << c.name;
  }
}

TEST(PerfSample, RatesGaugesCacheAndLatenciesOfTwoRecordedReadings) {
  ServerStatusReading p = read_server_status(fixture("server_status_standalone_1.json"), 1765700000000);
  // The readings are 2000 ms apart, so a rate is half the counter's difference: 20 inserts per
  // second stand for 40 new inserts.
  ServerStatusReading c = read_server_status(fixture("server_status_standalone_2.json"), 1765700002000);
  PerfSample s = compute_perf_sample(c, p);
  // The sample's time is that of the current reading, in seconds instead of milliseconds.
  EXPECT_DOUBLE_EQ(s.t, 1765700002.0);
  EXPECT_DOUBLE_EQ(s.insert, 20);
  EXPECT_DOUBLE_EQ(s.query, 100);
  EXPECT_DOUBLE_EQ(s.update, 10);
  EXPECT_DOUBLE_EQ(s.remove, 0);
  EXPECT_DOUBLE_EQ(s.getmore, 2);
  EXPECT_DOUBLE_EQ(s.command, 150);
  EXPECT_DOUBLE_EQ(s.net_in, 100000);
  EXPECT_DOUBLE_EQ(s.net_out, 500000);
  EXPECT_DOUBLE_EQ(s.connections, 14);
  EXPECT_DOUBLE_EQ(s.active_connections, 5);
  EXPECT_DOUBLE_EQ(s.resident, 520);
  EXPECT_DOUBLE_EQ(s.virtual_mb, 2050);
  EXPECT_DOUBLE_EQ(s.cache, 110);
  EXPECT_DOUBLE_EQ(s.dirty, 3);
  EXPECT_DOUBLE_EQ(s.queued_readers, 0);
  EXPECT_DOUBLE_EQ(s.active_writers, 2);
  // Latency is the added microseconds divided by the added operations, then expressed in
  // milliseconds: 600000 / 200 = 3000 µs = 3.0. The time between the readings plays no part.
  EXPECT_DOUBLE_EQ(s.read_latency, 3.0);   // 600000 µs over 200 reads
  EXPECT_DOUBLE_EQ(s.write_latency, 2.5);  // 100000 µs over 40 writes
  // With no new commands the average would divide by zero, so 0 is given instead.
  EXPECT_DOUBLE_EQ(s.command_latency, 0);  // no command in between

  // The JSON names differ from the members where a C++ keyword is in the way: remove is written as
  // "delete" and virtual_mb as "virtual".
  Json json = to_json(s);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"t",
                                            "insert",
                                            "query",
                                            "update",
                                            "delete",
                                            "getmore",
                                            "command",
                                            "connections",
                                            "activeConnections",
                                            "netIn",
                                            "netOut",
                                            "resident",
                                            "virtual",
                                            "cache",
                                            "dirty",
                                            "queuedReaders",
                                            "queuedWriters",
                                            "activeReaders",
                                            "activeWriters",
                                            "readLatency",
                                            "writeLatency",
                                            "commandLatency",
                                            "unreported"}));
  EXPECT_EQ(json["insert"].dump(), "20.0");
  EXPECT_EQ(json["unreported"], Json::array());
}

// A server (or a user) without a section gives 0 for its figures, as the
// sample's numbers must; the sample says which of them were not reported.
TEST(PerfSample, SaysWhichFiguresTheServerDidNotReport) {
  const ServerStatusReading full = read_server_status(fixture("server_status_standalone_1.json"), 1000);
  // Reports a single figure, the current connections, so that the list of missing ones can be
  // spelled out in full.
  const ServerStatusReading bare = read_server_status(ejson(R"({"host": "h", "connections": {"current": 3}})"), 2000);
  struct Case {
    const char* name;
    // The members are references to the two readings above, which outlive the table. Previous
    // comes first here, the reverse of compute_perf_sample's parameters.
    const ServerStatusReading& previous;
    const ServerStatusReading& current;
    Json unreported;
  };
  // The comparison depends on order: the names have to come in the order in which the sample
  // writes its keys.
  const Json all_but_connections = {"insert",
                                    "query",
                                    "update",
                                    "delete",
                                    "getmore",
                                    "command",
                                    "activeConnections",
                                    "netIn",
                                    "netOut",
                                    "resident",
                                    "virtual",
                                    "cache",
                                    "dirty",
                                    "queuedReaders",
                                    "queuedWriters",
                                    "activeReaders",
                                    "activeWriters",
                                    "readLatency",
                                    "writeLatency",
                                    "commandLatency"};
  // In the last case the gauges are reported because the current reading has them. The rates and
  // latencies are not, since a difference from a counter that was never sent would pass the
  // server's whole total off as one interval's work.
  const Case cases[] = {
      {"everything reported", full, full, Json::array()},
      {"a bare server", bare, bare, all_but_connections},
      // Rates need the counter in both readings; gauges only now.
      {"bare before, full now",
       bare,
       full,
       {"insert", "query", "update", "delete", "getmore", "command", "netIn", "netOut", "readLatency", "writeLatency",
        "commandLatency"}},
  };
  for (const Case& c : cases) {
    const PerfSample s = compute_perf_sample(c.current, c.previous);
    EXPECT_EQ(to_json(s)["unreported"], c.unreported) << c.name;
  }
  // The insert rate is 0 here without having been measured, while 3 connections are real; the
  // sample's number alone does not tell the two apart.
  const PerfSample s = compute_perf_sample(bare, bare);
  EXPECT_DOUBLE_EQ(s.connections, 3);
  EXPECT_DOUBLE_EQ(s.insert, 0);

  // A counter the server reports as infinite makes no rate: it is listed
  // as unreported, not given as 0.
  const char* infinite = R"({"host": "h", "connections": {"current": 3, "active": 1},
      "opcounters": {"insert": {"$numberDouble": "Infinity"}}})";
  // The readings are a second apart, so elapsed time is not the cause: infinity minus infinity is
  // not a number, and no rate can be made from it. The active connections in the same reply are
  // finite and must not be listed.
  const ServerStatusReading odd_a = read_server_status(ejson(infinite), 1000);
  const ServerStatusReading odd_b = read_server_status(ejson(infinite), 2000);
  const Json unreported = to_json(compute_perf_sample(odd_b, odd_a))["unreported"];
  EXPECT_NE(std::ranges::find(unreported, Json("insert")), unreported.end()) << unreported;
  EXPECT_EQ(std::ranges::find(unreported, Json("activeConnections")), unreported.end()) << unreported;
}

// Fills in just the figures that the cases compare. Host and process id are left unset, so two
// such readings count as coming from the same server. The 9 connections are a fixed mark for the
// gauge check.
ServerStatusReading reading(std::int64_t ms, double inserts, double read_latency, double read_ops) {
  ServerStatusReading r;
  r.timestamp_ms = ms;
  r.values[static_cast<std::size_t>(StatusValue::insert)] = inserts;
  r.values[static_cast<std::size_t>(StatusValue::read_latency)] = read_latency;
  r.values[static_cast<std::size_t>(StatusValue::read_ops)] = read_ops;
  r.values[static_cast<std::size_t>(StatusValue::connections)] = 9;
  return r;
}

// Takes the reading by value and returns the changed copy, so that calls can be nested inside the
// table of cases.
ServerStatusReading on_host(ServerStatusReading r, const char* host) {
  r.host = host;
  return r;
}

ServerStatusReading with_pid(ServerStatusReading r, std::int64_t pid) {
  r.pid = pid;
  return r;
}

TEST(PerfSample, NeverNegativeOrUndefined) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    ServerStatusReading previous, current;
    double insert, read_latency;
  };
  // In the ordinary case (30 - 10) / 1 s gives 20, and (3000 - 1000) / (20 - 10) = 200 µs gives
  // 0.2 ms. If the clock stands still or runs back there is no rate, but the latency remains
  // because it needs no elapsed time. A total that fell, or operations that did not grow, give 0.
  // Without the host and process checks, the failover would show 899990 inserts per second.
  const Case cases[] = {
      {"ordinary second", reading(1000, 10, 1000, 10), reading(2000, 30, 3000, 20), 20, 0.2},
      {"same timestamp", reading(1000, 10, 1000, 10), reading(1000, 30, 3000, 20), 0, 0.2},
      {"clock stepped back", reading(2000, 10, 1000, 10), reading(1000, 30, 3000, 20), 0, 0.2},
      {"server restarted", reading(1000, 5000, 900000, 900), reading(2000, 3, 500, 1), 0, 0},
      {"latency total reset while ops grew", reading(1000, 0, 900000, 10), reading(2000, 0, 100, 20), 0, 0},
      {"counter wrapped to negative", reading(1000, 9.2e18, 0, 0), reading(2000, -9.2e18, 0, 0), 0, 0},
      {"ops unchanged", reading(1000, 0, 1000, 10), reading(2000, 0, 5000, 10), 0, 0},
      {"non-finite counter", reading(1000, 0, 0, 10), reading(2000, nan, inf, 20), 0, 0},
      // Another server process answered (a failover, a restart): its
      // counters, however much higher, start the rates afresh.
      {"failover to another host", reading(1000, 10, 1000, 10), on_host(reading(2000, 900000, 9e8, 900), "b:27017"), 0,
       0},
      {"another process id", with_pid(reading(1000, 10, 1000, 10), 41), with_pid(reading(2000, 900000, 9e8, 900), 42),
       0, 0},
      {"same process id", with_pid(reading(1000, 10, 1000, 10), 41), with_pid(reading(2000, 30, 3000, 20), 41), 20,
       0.2},
  };
  for (const Case& c : cases) {
    // The arguments are the current reading and then the previous one, although the table lists
    // them the other way round.
    PerfSample s = compute_perf_sample(c.current, c.previous);
    EXPECT_DOUBLE_EQ(s.insert, c.insert) << c.name;
    EXPECT_DOUBLE_EQ(s.read_latency, c.read_latency) << c.name;
    // Holds in each case, even where the rates start afresh: a gauge depends on no earlier
    // reading.
    EXPECT_DOUBLE_EQ(s.connections, 9) << c.name << ": gauges come from the current reading";
  }
}

}  // namespace
}  // namespace mg::monitor
