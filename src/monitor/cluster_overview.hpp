#pragma once
// The cluster view's snapshot of a server: who it is, what it carries and,
// unless the caller opts out, every database with its storage figures.
//
// Thread-safety: pure functions, and a command that keeps no state; its
// server calls run in the client's work shares, each on its own leased
// connection.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

#include "bson/document.hpp"
#include "core/error.hpp"
#include "ipc/reply_spec.hpp"
#include "state/app_state.hpp"

namespace mg::monitor {

struct ServerDetails {
  std::string topology;  // "mongos", "replicaSet", "standalone"; empty without hello
  std::optional<std::string> host, me, set_name, primary;
  std::vector<std::string> hosts;
  bool is_writable_primary = false;
  bool is_secondary = false;
  std::optional<std::string> version, git_version;
  std::vector<std::string> modules;
  std::optional<std::string> process;
  std::optional<double> pid, uptime_secs;
  std::optional<std::string> storage_engine;
  std::optional<double> connections_current, connections_available, connections_active, connections_total_created,
      resident_mb;
  std::optional<std::string> os;
  std::optional<double> cpu_cores, mem_size_mb, max_wire_version;
  std::optional<AppError> server_status_error;
};

struct ClusterDatabase {
  std::string name;
  double size_on_disk = 0;
  bool empty = false;
  std::optional<double> data_size, storage_size, index_size, collections, views, objects, avg_obj_size;
  std::optional<AppError> error;
};

struct DatabaseTotals {
  double size_on_disk = 0, data_size = 0, storage_size = 0, index_size = 0, collections = 0, objects = 0;
};

struct ServerOverview {
  ServerDetails server;
  std::vector<ClusterDatabase> databases;
  DatabaseTotals totals;
  std::optional<double> fs_used_size, fs_total_size;
  bool databases_partial = false;
  // When it was fetched, on the Env's clock: stamped by the command.
  std::int64_t fetched_at_ms = 0;
  double elapsed_ms = 0;
};

// A database's record is "ClusterDatabase".
const ipc::ReplySpec<ServerDetails>& reply_spec(std::type_identity<ServerDetails>);
ServerDetails json_sample(std::type_identity<ServerDetails>);
const ipc::ReplySpec<ClusterDatabase>& reply_spec(std::type_identity<ClusterDatabase>);
ClusterDatabase json_sample(std::type_identity<ClusterDatabase>);
const ipc::ReplySpec<DatabaseTotals>& reply_spec(std::type_identity<DatabaseTotals>);
DatabaseTotals json_sample(std::type_identity<DatabaseTotals>);
const ipc::ReplySpec<ServerOverview>& reply_spec(std::type_identity<ServerOverview>);
ServerOverview json_sample(std::type_identity<ServerOverview>);
using ipc::replies::to_json;

// The replies of the four identity commands (none where one failed) and the
// error of a failed serverStatus, combined by the rules of each field.
struct IdentityReplies {
  std::optional<bson::Document> hello, build_info, server_status, host_info;
  std::optional<AppError> server_status_error;
};
ServerDetails server_details_from(const IdentityReplies& replies);

// Reads a dbStats reply into the entry.
void apply_db_stats(ClusterDatabase& entry, bson::DocumentView reply);

// Sorts by ranking size (sizeOnDisk, or storageSize + indexSize when that is
// 0), largest first, then by name in byte order, and returns the sums.
DatabaseTotals sum_database_totals(std::vector<ClusterDatabase>& databases);

// Errors: "conn.notConnected"; the driver's, when even the names-only
// listing of the databases fails.
Result<ServerOverview> cluster_overview(const state::AppState& state, std::string_view conn_id, bool include_databases);

}  // namespace mg::monitor
