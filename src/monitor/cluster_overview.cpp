/*
 * Builds a snapshot of a MongoDB server by running several admin commands at once and folding
 * their replies into one record. The command entry point looks up the client, then gathers server
 * identity on its own thread while the database listing and the dbStats calls run as asynchronous
 * work. A failed identity command leaves gaps in the record, and a failed dbStats marks its own
 * database, but a failed names-only listing fails the whole snapshot. Database entries come back
 * in arrival order, so they must pass through the sorting and summing step before they are shown.
 * The reply specs and samples describe the same records to the IPC layer.
 */
#include "monitor/cluster_overview.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <compare>
#include <future>
#include <mutex>

#include "bson/elements.hpp"
#include "core/clock.hpp"
#include "data/listing.hpp"
#include "mongo/operations.hpp"
#include "monitor/handlers.hpp"
#include "monitor/parallel.hpp"
#include "monitor/quick_command.hpp"
#include "monitor/repl_status.hpp"
#include "monitor/reply_reading.hpp"
#include "platform/env.hpp"

namespace mg::monitor {

using Json = mg::Json;

namespace {

// At most this many dbStats requests are in flight at once.
constexpr std::size_t kStatsInFlight = 8;

// A missing key, a value that is not an array and an unreadable array all give an empty list, so
// the caller cannot tell them apart. Elements that are not strings are skipped: ["a", 1, "b"]
// gives "a" and "b". The explicit length keeps a string whole even when it holds a zero byte.
std::vector<std::string> string_elements(bson::DocumentView doc, std::string_view key) {
  std::vector<std::string> out;
  auto it = get_path(doc, key);
  if (!it || !BSON_ITER_HOLDS_ARRAY(&*it)) return out;
  auto array = bson::child_of(*it);
  if (!array) return out;
  for (const bson_iter_t& item : bson::elements(*array)) {
    if (!BSON_ITER_HOLDS_UTF8(&item)) continue;
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&item, &length);
    out.emplace_back(text, length);
  }
  return out;
}

// Fields are appended in the order given, and MongoDB takes the first key as the command's name,
// so the command must come first in the list.
bson::Document int_command(std::initializer_list<std::pair<const char*, int>> fields) {
  bson::Document command;
  for (const auto& [key, value] : fields) BSON_APPEND_INT32(command.mutable_get(), key, value);
  return command;
}

// Drops the error on purpose: the identity record has room for a failed serverStatus only, and the
// other commands just leave their fields unset.
std::optional<bson::Document> reply_or_none(Result<bson::Document> reply) {
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

// With a sizeOnDisk of 0, a storageSize of 4096 and no indexSize, the result is 4096. Entries from
// the names-only listing start at 0 and so rank by their dbStats figures. The finite check keeps
// NaN and infinity out of both the sort and the sum.
double ranking_size(const ClusterDatabase& d) {
  if (std::isfinite(d.size_on_disk) && d.size_on_disk > 0) return d.size_on_disk;
  return d.storage_size.value_or(0) + d.index_size.value_or(0);
}

// A dbStats figure that is a measurement: a NaN or infinite one is absent,
// so it neither shows nor spoils a total.
std::optional<double> finite_number_at(bson::DocumentView reply, std::string_view path) {
  auto value = number_at(reply, path);
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

namespace {

AppError sample_error() { return AppError("conn.notConnected").with_param("connId", "c1").with_detail("closed"); }

}  // namespace

// The spec is built on the first call and shared afterwards; a function-local static is
// initialized once even under concurrent calls, so the returned reference stays valid. The quoted
// keys are the names in the JSON and do not follow a renamed member by themselves.
const ipc::ReplySpec<ServerDetails>& reply_spec(std::type_identity<ServerDetails>) {
  using namespace ipc::replies;
  using S = ServerDetails;
  static const ipc::ReplySpec<S> spec{"ServerDetails",
                                      {field("topology", &S::topology),
                                       field("host", &S::host),
                                       field("me", &S::me),
                                       field("setName", &S::set_name),
                                       field("primary", &S::primary),
                                       field("hosts", &S::hosts),
                                       field("isWritablePrimary", &S::is_writable_primary),
                                       field("isSecondary", &S::is_secondary),
                                       field("version", &S::version),
                                       field("gitVersion", &S::git_version),
                                       field("modules", &S::modules),
                                       field("process", &S::process),
                                       field("pid", &S::pid),
                                       field("uptimeSecs", &S::uptime_secs),
                                       field("storageEngine", &S::storage_engine),
                                       field("connectionsCurrent", &S::connections_current),
                                       field("connectionsAvailable", &S::connections_available),
                                       field("connectionsActive", &S::connections_active),
                                       field("connectionsTotalCreated", &S::connections_total_created),
                                       field("residentMb", &S::resident_mb),
                                       field("os", &S::os),
                                       field("cpuCores", &S::cpu_cores),
                                       field("memSizeMb", &S::mem_size_mb),
                                       field("maxWireVersion", &S::max_wire_version),
                                       field("serverStatusError", &S::server_status_error)}};
  return spec;
}

// Sets every optional field so that each one appears with a value. The mix is not one a server
// would yield: server_details_from sets serverStatusError only when there is no serverStatus
// reply, and then pid and the connection counts stay unset.
ServerDetails json_sample(std::type_identity<ServerDetails>) {
  ServerDetails server;
  server.topology = "replicaSet";
  server.host = server.me = server.primary = "db1:27017";
  server.set_name = "rs0";
  server.hosts = {"db1:27017"};
  server.is_writable_primary = true;
  server.version = "8.0.4";
  server.git_version = "abc123";
  server.modules = {"enterprise"};
  server.process = "mongod";
  server.pid = 4242;
  server.uptime_secs = 3600;
  server.storage_engine = "wiredTiger";
  server.connections_current = 8;
  server.connections_available = 800;
  server.connections_active = 2;
  server.connections_total_created = 40;
  server.resident_mb = 512;
  server.os = "Linux";
  server.cpu_cores = 8;
  server.mem_size_mb = 16384;
  server.max_wire_version = 25;
  server.server_status_error = sample_error();
  return server;
}

const ipc::ReplySpec<ClusterDatabase>& reply_spec(std::type_identity<ClusterDatabase>) {
  using namespace ipc::replies;
  using D = ClusterDatabase;
  static const ipc::ReplySpec<D> spec{
      "ClusterDatabase",
      {field("name", &D::name), field("sizeOnDisk", &D::size_on_disk), field("empty", &D::empty),
       field("dataSize", &D::data_size), field("storageSize", &D::storage_size), field("indexSize", &D::index_size),
       field("collections", &D::collections), field("views", &D::views), field("objects", &D::objects),
       field("avgObjSize", &D::avg_obj_size), field("error", &D::error)}};
  return spec;
}

// Carries both figures and an error to show each optional field filled, whereas a listed database
// gets one or the other from its dbStats call.
ClusterDatabase json_sample(std::type_identity<ClusterDatabase>) {
  ClusterDatabase db;
  db.name = "shop";
  db.size_on_disk = 8192;
  db.data_size = db.storage_size = db.index_size = 4096;
  db.collections = 2;
  db.views = 1;
  db.objects = 120;
  db.avg_obj_size = 40;
  db.error = sample_error();
  return db;
}

const ipc::ReplySpec<DatabaseTotals>& reply_spec(std::type_identity<DatabaseTotals>) {
  using namespace ipc::replies;
  using T = DatabaseTotals;
  static const ipc::ReplySpec<T> spec{
      "DatabaseTotals",
      {field("sizeOnDisk", &T::size_on_disk), field("dataSize", &T::data_size), field("storageSize", &T::storage_size),
       field("indexSize", &T::index_size), field("collections", &T::collections), field("objects", &T::objects)}};
  return spec;
}

// The values are positional and follow the member order of DatabaseTotals: three sizes after
// sizeOnDisk, then collections and objects. Reordering those members would silently shift the
// numbers.
DatabaseTotals json_sample(std::type_identity<DatabaseTotals>) { return {8192, 4096, 4096, 4096, 2, 120}; }

const ipc::ReplySpec<ServerOverview>& reply_spec(std::type_identity<ServerOverview>) {
  using namespace ipc::replies;
  using O = ServerOverview;
  static const ipc::ReplySpec<O> spec{
      "ServerOverview",
      {field("server", &O::server), field("databases", &O::databases), field("totals", &O::totals),
       field("fsUsedSize", &O::fs_used_size), field("fsTotalSize", &O::fs_total_size),
       field("databasesPartial", &O::databases_partial), field("fetchedAtMs", &O::fetched_at_ms),
       field("elapsedMs", &O::elapsed_ms)}};
  return spec;
}

// Reuses the samples of the nested records, so a change to one of them shows here too.
ServerOverview json_sample(std::type_identity<ServerOverview>) {
  ServerOverview overview;
  overview.server = json_sample(std::type_identity<ServerDetails>{});
  overview.databases = {json_sample(std::type_identity<ClusterDatabase>{})};
  overview.totals = json_sample(std::type_identity<DatabaseTotals>{});
  overview.fs_used_size = 1e9;
  overview.fs_total_size = 1e10;
  overview.fetched_at_ms = 1765700000000;
  overview.elapsed_ms = 12.5;
  return overview;
}

// The blocks run in order of preference, because later ones fill only what is still unset. The
// version comes from buildInfo, then serverStatus; the host from serverStatus, then hostInfo, then
// the name the server gives itself in hello. With only hello available, host therefore equals me.
ServerDetails server_details_from(const IdentityReplies& r) {
  ServerDetails s;
  if (r.hello) {
    const bson::DocumentView hello = *r.hello;
    // A mongos identifies itself by this msg value in its hello reply. A server with neither this
    // nor a setName counts as standalone.
    if (string_at(hello, "msg") == std::optional<std::string>("isdbgrid")) {
      s.topology = "mongos";
    } else if (get_path(hello, "setName")) {
      s.topology = "replicaSet";
    } else {
      s.topology = "standalone";
    }
    s.me = text_at(hello, "me");
    s.set_name = text_at(hello, "setName");
    s.primary = text_at(hello, "primary");
    s.hosts = string_elements(hello, "hosts");
    // An absent flag reads as false, so a server that reports neither role is shown as neither
    // primary nor secondary.
    s.is_writable_primary = bool_at(hello, "isWritablePrimary").value_or(false);
    s.is_secondary = bool_at(hello, "secondary").value_or(false);
    s.max_wire_version = number_at(hello, "maxWireVersion");
  }
  if (r.build_info) {
    s.version = text_at(*r.build_info, "version");
    s.git_version = text_at(*r.build_info, "gitVersion");
    s.modules = string_elements(*r.build_info, "modules");
  }
  if (r.server_status) {
    const bson::DocumentView status = *r.server_status;
    s.host = text_at(status, "host");
    if (!s.version) s.version = text_at(status, "version");
    s.process = text_at(status, "process");
    s.pid = number_at(status, "pid");
    s.uptime_secs = number_at(status, "uptime");
    s.storage_engine = text_at(status, "storageEngine.name");
    s.connections_current = number_at(status, "connections.current");
    s.connections_available = number_at(status, "connections.available");
    s.connections_active = number_at(status, "connections.active");
    s.connections_total_created = number_at(status, "connections.totalCreated");
    s.resident_mb = number_at(status, "mem.resident");
  } else if (r.server_status_error) {
    // Reached only without a reply, so the error and the serverStatus figures exclude each other.
    s.server_status_error = map_cluster_error(*r.server_status_error, "serverStatus");
  }
  if (r.host_info) {
    const bson::DocumentView info = *r.host_info;
    auto name = text_at(info, "os.name");
    auto version = text_at(info, "os.version");
    // "Ubuntu" and "22.04" give "Ubuntu 22.04". With just one of them that one stands alone, and
    // with neither the field stays unset.
    if (name && version) {
      s.os = *name + " " + *version;
    } else {
      s.os = name ? name : version;
    }
    s.cpu_cores = number_at(info, "system.numCores");
    s.mem_size_mb = number_at(info, "system.memSizeMB");
    if (!s.host) s.host = text_at(info, "system.hostname");
  }
  if (!s.host) s.host = s.me;
  return s;
}

// Overwrites each dbStats figure, clearing those the reply lacks. The name, sizeOnDisk and empty
// flag come from the listing and are left as they are.
void apply_db_stats(ClusterDatabase& entry, bson::DocumentView reply) {
  entry.data_size = finite_number_at(reply, "dataSize");
  entry.storage_size = finite_number_at(reply, "storageSize");
  entry.index_size = finite_number_at(reply, "indexSize");
  entry.collections = finite_number_at(reply, "collections");
  entry.views = finite_number_at(reply, "views");
  entry.objects = finite_number_at(reply, "objects");
  entry.avg_obj_size = finite_number_at(reply, "avgObjSize");
}

// Sorts the caller's vector in place, which also removes the random arrival order of the dbStats
// replies. A database with sizeOnDisk 0, storageSize 4096 and indexSize 8192 ranks at 12288, ahead
// of one with sizeOnDisk 8192; together they give a sizeOnDisk total of 20480.
DatabaseTotals sum_database_totals(std::vector<ClusterDatabase>& databases) {
  std::stable_sort(databases.begin(), databases.end(), [](const ClusterDatabase& a, const ClusterDatabase& b) {
    // strong_order gives doubles a total order, which the sort requires of its comparison; the
    // name then settles equal sizes.
    const auto order = std::strong_order(ranking_size(a), ranking_size(b));
    if (order != 0) return order > 0;
    return a.name < b.name;
  });
  DatabaseTotals t;
  for (const ClusterDatabase& d : databases) {
    // Adds the ranking size rather than the raw sizeOnDisk, so databases known only by name still
    // count. Absent figures add 0 to the other sums.
    t.size_on_disk += ranking_size(d);
    t.data_size += d.data_size.value_or(0);
    t.storage_size += d.storage_size.value_or(0);
    t.index_size += d.index_size.value_or(0);
    t.collections += d.collections.value_or(0);
    t.objects += d.objects.value_or(0);
  }
  return t;
}

namespace {

// All four commands are started before the first wait, so they can overlap instead of adding up
// their round trips. This cannot fail as a whole: with no replies at all it returns a record that
// is mostly unset.
ServerDetails cluster_server_info(const std::shared_ptr<mongo::Client>& client) {
  // Each task holds its own shared pointer to the client and owns its command, so neither depends
  // on this function's locals.
  auto run = [client](bson::Document command) {
    return run_async(*client, [client, command = std::move(command)] {
      return run_monitoring_command(*client, "admin", command.get());
    });
  };
  auto hello = run(int_command({{"hello", 1}}));
  auto build_info = run(int_command({{"buildInfo", 1}}));
  // The zeros ask the server to leave out sections that are not read here, which keeps the reply
  // small.
  auto status = run(int_command({{"serverStatus", 1}, {"repl", 0}, {"locks", 0}, {"wiredTiger", 0}}));
  auto host_info = run(int_command({{"hostInfo", 1}}));
  IdentityReplies replies;
  replies.hello = reply_or_none(hello.get());
  replies.build_info = reply_or_none(build_info.get());
  auto status_reply = status.get();
  if (status_reply) {
    replies.server_status = std::move(*status_reply);
  } else {
    replies.server_status_error = std::move(status_reply).error();
  }
  replies.host_info = reply_or_none(host_info.get());
  return server_details_from(replies);
}

// When names_only is set, sizeOnDisk and the empty flag of the entries are defaults rather than
// reported values.
struct StorageSummary {
  std::vector<ClusterDatabase> databases;
  bool names_only = false;
  std::optional<double> fs_used_size, fs_total_size;
};

// The names-only form asks for less: no sizes, and just the databases the user may access. It can
// succeed for a user who is refused the full listing.
bson::Document listing_command(bool name_only) {
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), "listDatabases", 1);
  if (name_only) {
    BSON_APPEND_BOOL(command.mutable_get(), "nameOnly", true);
    BSON_APPEND_BOOL(command.mutable_get(), "authorizedDatabases", true);
  }
  return command;
}

// Lists the databases, then asks each for its dbStats. If the full listing fails, its error is
// dropped and the names-only one is tried; only that second error reaches the caller.
Result<StorageSummary> cluster_storage_totals(const std::shared_ptr<mongo::Client>& client) {
  StorageSummary summary;
  std::vector<ClusterDatabase> entries;
  auto full = run_monitoring_command(*client, "admin", listing_command(false).get());
  Result<std::vector<data::DatabaseInfo>> listed =
      full ? data::databases_from_reply(full->get()) : Result<std::vector<data::DatabaseInfo>>(fail(full.error()));
  if (listed) {
    for (const data::DatabaseInfo& info : *listed) {
      ClusterDatabase entry;
      entry.name = info.name;
      entry.size_on_disk = static_cast<double>(info.size_on_disk);
      entry.empty = info.empty;
      entries.push_back(std::move(entry));
    }
  } else {
    bson::Document names = TRY(run_monitoring_command(*client, "admin", listing_command(true).get()));
    for (const data::DatabaseInfo& info : data::database_names_from_reply(names.get())) {
      ClusterDatabase entry;
      entry.name = info.name;
      entries.push_back(std::move(entry));
    }
    summary.names_only = true;
  }

  // database_stats_stream: up to kStatsInFlight workers take the entries in
  // listing order; results are kept in the order they arrive.
  struct Arrived {
    // The whole reply is kept beside the entry because the file system figures are read from it
    // once all workers are done.
    ClusterDatabase entry;
    std::optional<bson::Document> reply;
  };
  // The workers use these locals by reference, so they must be waited for before the results are
  // read or the function returns.
  std::mutex arrived_mutex;
  std::vector<Arrived> arrived;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // The atomic counter hands each index to one worker. With 10 databases, eight workers take 0
    // to 7 and whichever finishes first takes 8, so a slow database does not hold up the rest.
    for (std::size_t i = next++; i < entries.size(); i = next++) {
      ClusterDatabase entry = entries[i];
      bson::Document command;
      BSON_APPEND_INT32(command.mutable_get(), "dbStats", 1);
      BSON_APPEND_INT32(command.mutable_get(), "scale", 1);
      auto reply = run_monitoring_command(*client, entry.name, command.get());
      std::optional<bson::Document> kept;
      if (reply) {
        // The figures must be read before the next line moves the reply away.
        apply_db_stats(entry, *reply);
        kept = std::move(*reply);
      } else {
        // A failed dbStats keeps the database in the list with its error, and the worker goes on
        // to the next one.
        entry.error = reply.error();
      }
      // Taken after the server call, so the lock covers just the append and the requests still run
      // side by side.
      std::lock_guard<std::mutex> guard(arrived_mutex);
      arrived.push_back(Arrived{std::move(entry), std::move(kept)});
    }
  };
  std::vector<std::future<void>> workers;
  // Three databases start three workers, and an empty listing starts none.
  for (std::size_t w = 0; w < std::min(kStatsInFlight, entries.size()); ++w)
    workers.push_back(run_async(*client, worker));
  for (auto& w : workers) w.get();

  // These figures describe the file system rather than one database, so they are taken from the
  // first reply that has them; summing would count the same disk repeatedly. Without such a reply
  // both stay unset.
  for (const Arrived& a : arrived) {
    if (a.reply && get_path(*a.reply, "fsTotalSize")) {
      summary.fs_used_size = number_at(*a.reply, "fsUsedSize");
      summary.fs_total_size = number_at(*a.reply, "fsTotalSize");
      break;
    }
  }
  summary.databases.reserve(arrived.size());
  for (Arrived& a : arrived) summary.databases.push_back(std::move(a.entry));
  return summary;
}

}  // namespace

// An unknown connection fails before any server call. Without databases, the list stays empty, the
// totals stay 0 and the file system sizes stay unset.
Result<ServerOverview> cluster_overview(const state::AppState& state, std::string_view conn_id,
                                        bool include_databases) {
  std::shared_ptr<mongo::Client> client = TRY(state::client_by_conn_id(state, conn_id));
  // The steady clock keeps the elapsed time right when the wall clock is adjusted. The client
  // lookup is not counted.
  const Deadline started = steady_now();
  ServerOverview overview;
  if (include_databases) {
    // Started before the identity commands so that both halves overlap; the calling thread does
    // the identity half itself and only then waits for this one.
    auto storage = run_async(*client, [client] { return cluster_storage_totals(client); });
    overview.server = cluster_server_info(client);
    StorageSummary summary = TRY(storage.get());
    overview.databases = std::move(summary.databases);
    // Must follow the move above, since it sorts the overview's own list as well as summing it.
    overview.totals = sum_database_totals(overview.databases);
    overview.fs_used_size = summary.fs_used_size;
    overview.fs_total_size = summary.fs_total_size;
    overview.databases_partial = summary.names_only;
  } else {
    overview.server = cluster_server_info(client);
  }
  overview.elapsed_ms = elapsed_ms(started);
  return overview;
}

// Databases are included unless the caller says otherwise. The time is stamped after the fetch and
// only on success; an error is returned unchanged.
ipc::Answer<ServerOverview> cluster_overview_command(ipc::Invocation& in, const OverviewArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto overview = cluster_overview(*state, args.conn_id, args.include_databases.value_or(true));
  if (overview) {
    auto env = ARG(in.state<platform::Env>("env"));
    overview->fetched_at_ms = env->clock->epoch_ms();
  }
  return overview;
}

}  // namespace mg::monitor
