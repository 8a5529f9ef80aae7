#pragma once
// The replica-set view: the members of a set with their state, settings and
// replication lag — or, for a server that is not a member of an initiated
// set, what it is instead (a mongos with its shards, a standalone server, a
// set not initiated yet).
//
// Thread-safety: pure functions, and a command that sends its server
// commands one after another on any thread; no state is kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

#include "bson/document.hpp"
#include "core/error.hpp"
#include "ipc/reply_spec.hpp"
#include "state/app_state.hpp"

namespace mg::monitor {

struct ReplMember {
  std::optional<double> id;
  std::string name;
  std::optional<double> health;
  std::int32_t state = 6;
  std::string state_str;
  bool is_self = false;
  std::optional<double> uptime_secs;
  std::optional<std::string> optime_ts;
  std::optional<double> optime_term;
  std::optional<std::int64_t> optime_date_ms;
  std::optional<double> lag_secs;
  std::optional<std::int64_t> last_heartbeat_ms;
  std::optional<std::int64_t> last_heartbeat_recv_ms;
  std::optional<double> ping_ms;
  std::optional<std::string> sync_source_host;
  std::optional<double> config_version;
  std::optional<double> config_term;
  std::optional<std::int64_t> election_date_ms;
  std::optional<std::string> info_message;
  std::optional<std::string> last_heartbeat_message;
  // From the replica-set configuration.
  std::optional<double> priority;
  std::optional<double> votes;
  bool hidden = false;
  bool arbiter_only = false;
  std::optional<double> secondary_delay_secs;
};

struct ShardSummary {
  std::string id;
  std::string host;
  std::optional<double> state;
  bool draining = false;
};

struct ReplStatus {
  std::string kind;  // "replicaSet", "mongos", "standalone", "uninitialized"
  std::optional<std::string> set_name;
  std::optional<std::int64_t> date_ms;
  std::optional<std::int32_t> my_state;
  std::optional<double> term;
  std::optional<double> heartbeat_interval_ms;
  std::optional<double> majority_vote_count;
  std::optional<double> write_majority_count;
  std::optional<double> voting_members_count;
  std::optional<std::int64_t> last_committed_wall_ms;
  std::optional<std::int64_t> last_election_date_ms;
  std::optional<std::string> last_election_reason;
  std::optional<std::string> primary;
  std::optional<std::string> lag_reference;  // "primary" or "newest"
  std::optional<double> max_lag_secs;
  std::vector<ReplMember> members;
  std::optional<std::vector<ShardSummary>> shards;
  std::optional<std::string> balancer_mode;
  std::optional<AppError> partial_error;
  std::optional<std::string> message;
  mg::Json raw;
  // When it was fetched, on the Env's clock: stamped by the command.
  std::int64_t fetched_at_ms = 0;
  double elapsed_ms = 0;
};

const ipc::ReplySpec<ReplMember>& reply_spec(std::type_identity<ReplMember>);
ReplMember json_sample(std::type_identity<ReplMember>);
const ipc::ReplySpec<ShardSummary>& reply_spec(std::type_identity<ShardSummary>);
ShardSummary json_sample(std::type_identity<ShardSummary>);
const ipc::ReplySpec<ReplStatus>& reply_spec(std::type_identity<ReplStatus>);
ReplStatus json_sample(std::type_identity<ReplStatus>);
using ipc::replies::to_json;

// The name of a member state number ("UNKNOWN" outside 0..10).
std::string_view member_state_name(std::int64_t state);

ReplMember parse_member_status(bson::DocumentView member);
ShardSummary parse_shard_entry(bson::DocumentView shard);
// The record of a replSetGetStatus reply merged with the configuration of
// replSetGetConfig (when there is one), lags computed; fetchedAtMs and
// elapsedMs are left 0.
ReplStatus build_repl_status(bson::DocumentView status, std::optional<bson::DocumentView> config);

// Adds the shards of a listShards reply to `status` (and the reply as its
// "raw"; a reply nested too deeply to write leaves "raw" null and notes
// the failure as the partial error).
void add_list_shards(ReplStatus& status, bson::DocumentView reply);

// The error of a refused cluster command: "cluster.unauthorized" with the
// command's name and the server's message for the server's code 13
// (Unauthorized); the general conversion otherwise.
AppError map_cluster_error(const AppError& failure, std::string_view command);

// Whether a converted driver error is the server's answer (it carries a
// server code), as opposed to a network, selection or client-side failure.
bool server_answered(const AppError& failure);

// The replica-set view of the connection.
// Errors: "conn.notConnected"; "cluster.unauthorized" {command} when
// replSetGetStatus is refused for lack of rights; the driver's.
Result<ReplStatus> cluster_repl_status(const state::AppState& state, std::string_view conn_id);

}  // namespace mg::monitor
