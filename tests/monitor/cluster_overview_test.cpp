/*
 * Checks how server replies become the cluster overview's figures and their JSON. Identity replies
 * are merged into one record, where a value missing from one reply may come from another and a
 * failed command leaves an error beside the rest. Database figures start from a name and a size,
 * take on a dbStats reply, and are then sorted and summed. Throughout, a value of the wrong type
 * or one that is not finite counts as absent instead of spoiling the result.
 */
#include "monitor/cluster_overview.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "monitor/fixtures.hpp"

namespace mg::monitor {
namespace {

using testing::ejson;
using testing::fixture;
using testing::Json;

TEST(ServerDetails, CombinesTheFourIdentityReplies) {
  IdentityReplies r;
  // The number 5 among the hosts, like the 1 among the modules below, is of the wrong type and is
  // skipped without losing its neighbours.
  r.hello = ejson(R"({"isWritablePrimary": true, "secondary": false, "setName": "rs0", "me": "rs0-a:27017",
    "primary": "rs0-a:27017", "hosts": ["rs0-a:27017", 5, "rs0-b:27017"], "maxWireVersion": 21})");
  r.build_info = ejson(R"({"version": "7.0.12", "gitVersion": "abc", "modules": ["enterprise", 1]})");
  r.server_status = fixture("server_status_standalone_1.json");
  r.host_info = ejson(R"({"system": {"hostname": "h", "numCores": 8, "memSizeMB": {"$numberLong": "32000"}},
    "os": {"name": "Ubuntu", "version": "22.04"}})");
  ServerDetails s = server_details_from(r);
  EXPECT_EQ(s.topology, "replicaSet");
  // Three replies could name the host: the serverStatus fixture, me in hello (rs0-a:27017) and the
  // hostname h. The one from serverStatus wins.
  EXPECT_EQ(s.host, "db1.example.net:27017");
  EXPECT_EQ(s.hosts, (std::vector<std::string>{"rs0-a:27017", "rs0-b:27017"}));
  EXPECT_EQ(s.modules, (std::vector<std::string>{"enterprise"}));
  EXPECT_EQ(s.version, "7.0.12");
  EXPECT_EQ(s.storage_engine, "wiredTiger");
  EXPECT_EQ(s.connections_available, 838848);
  EXPECT_EQ(s.os, "Ubuntu 22.04");
  EXPECT_EQ(s.mem_size_mb, 32000);
  Json json = to_json(s);
  EXPECT_EQ(json.size(), 25u);
  // Numbers are written as doubles, so 8 cores appear as 8.0 and not 8.
  EXPECT_EQ(json["cpuCores"].dump(), "8.0");
  EXPECT_EQ(json["pid"].dump(), "4121.0");
  EXPECT_EQ(json["serverStatusError"], nullptr);
}

TEST(ServerDetails, FallbacksAndFailures) {
  IdentityReplies mongos;
  mongos.hello = fixture("hello_mongos.json");
  EXPECT_EQ(server_details_from(mongos).topology, "mongos");
  EXPECT_EQ(server_details_from(mongos).max_wire_version, 21);
  // A msg of exactly isdbgrid decides the topology even when a setName is there as well.
  mongos.hello = ejson(R"({"msg": "isdbgrid", "setName": "x"})");
  EXPECT_EQ(server_details_from(mongos).topology, "mongos");

  IdentityReplies odd;
  // The msg is close but not equal, so it does not make a mongos. The setName key still makes this
  // a replica set although its value is no text, while set_name itself stays empty.
  odd.hello = ejson(R"({"msg": "isdbgrid2", "setName": 5, "me": "m:1"})");
  odd.build_info = ejson(R"({"version": ""})");
  // The error changes its prefix on the way out, from mongo.unauthorized to cluster.unauthorized,
  // and gains the command's name; the detail is carried along.
  odd.server_status_error = AppError("mongo.unauthorized").with_detail("not authorized");
  odd.host_info = ejson(R"({"os": {"version": "12"}})");
  ServerDetails s = server_details_from(odd);
  EXPECT_EQ(s.topology, "replicaSet");
  EXPECT_EQ(s.set_name, std::nullopt);
  EXPECT_EQ(s.version, std::nullopt);
  EXPECT_EQ(s.os, "12");
  EXPECT_EQ(s.host, "m:1");  // neither serverStatus nor hostInfo named one
  ASSERT_TRUE(s.server_status_error.has_value());
  EXPECT_EQ(s.server_status_error->to_json().dump(),
            R"({"code":"cluster.unauthorized","params":{"command":"serverStatus"},"detail":"not authorized"})");

  // With no reply at all the record is still usable: texts are empty or absent and flags are
  // false.
  IdentityReplies nothing;
  ServerDetails none = server_details_from(nothing);
  EXPECT_EQ(none.topology, "");
  EXPECT_EQ(none.host, std::nullopt);
  EXPECT_FALSE(none.is_writable_primary);
  EXPECT_TRUE(none.hosts.empty());

  // There is no buildInfo here, so the version comes from serverStatus. Its empty host counts as
  // missing, which lets the hostname from hostInfo through.
  IdentityReplies version_from_status;
  version_from_status.server_status = ejson(R"({"version": "6.0.1", "host": ""})");
  version_from_status.host_info = ejson(R"({"system": {"hostname": "from-host-info"}})");
  ServerDetails v = server_details_from(version_from_status);
  EXPECT_EQ(v.version, "6.0.1");
  EXPECT_EQ(v.host, "from-host-info");
}

// Leaving out storage and index gives a database whose statistics were not read.
ClusterDatabase db(const char* name, double size_on_disk, std::optional<double> storage = std::nullopt,
                   std::optional<double> index = std::nullopt) {
  ClusterDatabase d;
  d.name = name;
  d.size_on_disk = size_on_disk;
  d.storage_size = storage;
  d.index_size = index;
  return d;
}

// The ranking size is the size on disk, or storage plus index where that is 0: names-only counts
// as 300 + 50 = 350 and comes second. Zeta and alpha tie at 100, and the upper-case letter sorts
// first.
TEST(DatabaseTotals, SortsByRankingSizeThenNameAndSums) {
  std::vector<ClusterDatabase> dbs = {db("alpha", 100), db("Zeta", 100), db("names-only", 0, 300, 50), db("failed", 0),
                                      db("big", 1000)};
  dbs[0].objects = 7;
  dbs[1].data_size = 40;
  // This also reorders dbs in place, so the indexes used above no longer point at the same
  // databases.
  DatabaseTotals t = sum_database_totals(dbs);
  std::vector<std::string> order;
  order.reserve(dbs.size());
  for (const auto& d : dbs) order.push_back(d.name);
  EXPECT_EQ(order, (std::vector<std::string>{"big", "names-only", "Zeta", "alpha", "failed"}));
  // 1000 + 350 + 100 + 100 + 0: the fallback size of names-only is part of the sum.
  EXPECT_EQ(t.size_on_disk, 1550);
  EXPECT_EQ(t.storage_size, 300);
  EXPECT_EQ(t.index_size, 50);
  EXPECT_EQ(t.objects, 7);
  EXPECT_EQ(t.data_size, 40);
  EXPECT_EQ(
      to_json(t).dump(),
      R"({"sizeOnDisk":1550.0,"dataSize":40.0,"storageSize":300.0,"indexSize":50.0,"collections":0.0,"objects":7.0})");
  std::vector<ClusterDatabase> empty;
  EXPECT_EQ(sum_database_totals(empty).size_on_disk, 0);
}

TEST(ClusterDatabase, ReadsADbStatsReplyInEveryNumericType) {
  ClusterDatabase d = db("shop", 10);
  // The values cover 32-bit and 64-bit integers, a double and a decimal. The text given for
  // dataSize is no number and ends up as null.
  apply_db_stats(d, ejson(R"({"db": "shop", "collections": 3, "views": {"$numberLong": "1"}, "objects": 12.0,
    "avgObjSize": {"$numberDecimal": "120.5"}, "dataSize": "big", "storageSize": 4096, "indexSize": 2048})"));
  EXPECT_EQ(to_json(d).dump(),
            R"({"name":"shop","sizeOnDisk":10.0,"empty":false,"dataSize":null,"storageSize":4096.0,)"
            R"("indexSize":2048.0,"collections":3.0,"views":1.0,"objects":12.0,"avgObjSize":120.5,"error":null})");
  // A second reply replaces the earlier 12 with an absent value; the old figure does not linger.
  apply_db_stats(d, ejson(R"({"objects": {"$numberDecimal": "NaN"}})"));
  EXPECT_EQ(to_json(d)["objects"], nullptr);

  // Figures that are not finite are absent and leave the totals whole.
  std::vector<ClusterDatabase> dbs = {db("a", 10), db("b", 20)};
  apply_db_stats(dbs[0], ejson(R"({"objects": 5, "dataSize": 100, "storageSize": 64, "indexSize": 32})"));
  apply_db_stats(dbs[1], ejson(R"({"objects": {"$numberDouble": "NaN"}, "dataSize": {"$numberDouble": "Infinity"},
    "storageSize": {"$numberDecimal": "NaN"}, "indexSize": 8})"));
  // A NaN size on disk falls back like 0 does, to the storage size of 16. The total is then 10 +
  // 20 + 16 = 46, and storage adds up to 64 + 16 = 80.
  dbs.push_back(db("c", std::numeric_limits<double>::quiet_NaN(), 16));
  DatabaseTotals t = sum_database_totals(dbs);
  EXPECT_EQ(
      to_json(t).dump(),
      R"({"sizeOnDisk":46.0,"dataSize":100.0,"storageSize":80.0,"indexSize":40.0,"collections":0.0,"objects":5.0})");
}

}  // namespace
}  // namespace mg::monitor
