/*
 * Turns the server's replication replies into one record for the view. cluster_repl_status asks
 * for replSetGetStatus first and lets the outcome choose the rest: a good reply is parsed member
 * by member, merged with the configuration and then given its lags, while a failed one leads to
 * checks that tell a router, a standalone server and an uninitiated set apart. The merge has to
 * come before the lags, because it supplies the arbiter flag they test. Failures of the follow-up
 * commands are dropped or kept as a partial error, so the main record still gets through. No state
 * outlives a call except the constant reply specs.
 */
#include "monitor/repl_status.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "core/clock.hpp"
#include "mongo/operations.hpp"
#include "monitor/handlers.hpp"
#include "monitor/quick_command.hpp"
#include "monitor/reply_reading.hpp"
#include "platform/env.hpp"

namespace mg::monitor {

using Json = mg::Json;

namespace {

// Truncated toward zero and clamped to the 32-bit range; NaN gives 0.
std::int32_t small_integer(double v) {
  // NaN compares false with both bounds below, so without this test it would reach the cast, whose
  // result is then undefined.
  if (std::isnan(v)) return 0;
  // The bounds are tested before the cast because converting a double that does not fit is
  // undefined behaviour: 3e9 gives 2147483647, while -1.9 passes both tests and becomes -1.
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);
}

// Writes a member's optime as seconds, a colon and the increment: seconds 1765700000 with
// increment 3 become "1765700000:3". Two layouts are accepted, a bare timestamp or a document
// holding it under "ts"; anything else gives no text.
std::optional<std::string> optime_text(bson::DocumentView member) {
  auto optime = get_path(member, "optime");
  if (!optime) return std::nullopt;
  std::optional<bson_iter_t> ts;
  if (BSON_ITER_HOLDS_TIMESTAMP(&*optime)) {
    ts = optime;
  } else if (BSON_ITER_HOLDS_DOCUMENT(&*optime)) {
    if (auto doc = bson::child_of(*optime)) ts = get_path(*doc, "ts");
  }
  // The type is tested here too because "ts" inside the document may hold something other than a
  // timestamp.
  if (!ts || !BSON_ITER_HOLDS_TIMESTAMP(&*ts)) return std::nullopt;
  uint32_t seconds = 0;
  uint32_t increment = 0;
  bson_iter_timestamp(&*ts, &seconds, &increment);
  return std::to_string(seconds) + ":" + std::to_string(increment);
}

// Builds {name: 1}. Callers below pass .get() of the returned temporary, which lives until the end
// of the full expression and so outlasts the call it is passed to.
bson::Document admin_command(const char* name) {
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), name, 1);
  return command;
}

// Matches on the server's symbolic code name, and only for failures converted to "mongo.command";
// a failure without a codeName never matches.
bool has_code_name(const AppError& failure, std::string_view name) {
  auto it = failure.params().find("codeName");
  return failure.code() == "mongo.command" && it != failure.params().end() && it->second == name;
}

}  // namespace

std::string_view member_state_name(std::int64_t state) {
  static constexpr std::string_view kNames[] = {"STARTUP", "PRIMARY", "SECONDARY", "RECOVERING", "UNKNOWN", "STARTUP2",
                                                "UNKNOWN", "ARBITER", "DOWN",      "ROLLBACK",   "REMOVED"};
  // The state number itself indexes the table, so the order of the names matters: 1 is PRIMARY, 7
  // is ARBITER. This test keeps the index within the table.
  if (state < 0 || state > 10) return "UNKNOWN";
  return kNames[state];
}

const ipc::ReplySpec<ReplMember>& reply_spec(std::type_identity<ReplMember>) {
  using namespace ipc::replies;
  using M = ReplMember;
  // Built on the first call and shared afterwards; a function-local static is initialised once
  // even when several threads arrive together. The quoted names are the reply's keys and differ in
  // style from the struct's own, so renaming a member here does not rename its key.
  static const ipc::ReplySpec<M> spec{"ReplMember",
                                      {field("id", &M::id),
                                       field("name", &M::name),
                                       field("health", &M::health),
                                       field("state", &M::state),
                                       field("stateStr", &M::state_str),
                                       field("isSelf", &M::is_self),
                                       field("uptimeSecs", &M::uptime_secs),
                                       field("optimeTs", &M::optime_ts),
                                       field("optimeTerm", &M::optime_term),
                                       field("optimeDateMs", &M::optime_date_ms),
                                       field("lagSecs", &M::lag_secs),
                                       field("lastHeartbeatMs", &M::last_heartbeat_ms),
                                       field("lastHeartbeatRecvMs", &M::last_heartbeat_recv_ms),
                                       field("pingMs", &M::ping_ms),
                                       field("syncSourceHost", &M::sync_source_host),
                                       field("configVersion", &M::config_version),
                                       field("configTerm", &M::config_term),
                                       field("electionDateMs", &M::election_date_ms),
                                       field("infoMessage", &M::info_message),
                                       field("lastHeartbeatMessage", &M::last_heartbeat_message),
                                       field("priority", &M::priority),
                                       field("votes", &M::votes),
                                       field("hidden", &M::hidden),
                                       field("arbiterOnly", &M::arbiter_only),
                                       field("secondaryDelaySecs", &M::secondary_delay_secs)}};
  return spec;
}

// Gives each optional field a value, so none is empty; hidden and arbiter_only keep their default
// of false.
ReplMember json_sample(std::type_identity<ReplMember>) {
  ReplMember member;
  member.id = 0;
  member.name = "db1:27017";
  member.health = 1;
  member.state = 1;
  member.state_str = "PRIMARY";
  member.is_self = true;
  member.uptime_secs = 3600;
  // The layout optime_text writes, with the same second as optime_date_ms below.
  member.optime_ts = "1765700000:3";
  member.optime_term = 7;
  member.optime_date_ms = 1765700000000;
  member.lag_secs = 0;
  member.last_heartbeat_ms = 1765700001000;
  member.last_heartbeat_recv_ms = 1765700001000;
  member.ping_ms = 1;
  member.sync_source_host = "db2:27017";
  member.config_version = 3;
  member.config_term = 7;
  member.election_date_ms = 1765600000000;
  member.info_message = "";
  member.last_heartbeat_message = "";
  member.priority = 1;
  member.votes = 1;
  member.secondary_delay_secs = 0;
  return member;
}

const ipc::ReplySpec<ShardSummary>& reply_spec(std::type_identity<ShardSummary>) {
  using namespace ipc::replies;
  using S = ShardSummary;
  static const ipc::ReplySpec<S> spec{
      "ShardSummary",
      {field("id", &S::id), field("host", &S::host), field("state", &S::state), field("draining", &S::draining)}};
  return spec;
}

// Positional, in the struct's declaration order. Swapping id and host there would still compile,
// as both are strings, and mix up the values.
ShardSummary json_sample(std::type_identity<ShardSummary>) { return {"shard0", "rs0/db1:27017", 1, false}; }

const ipc::ReplySpec<ReplStatus>& reply_spec(std::type_identity<ReplStatus>) {
  using namespace ipc::replies;
  using ipc::shape::json, ipc::shape::map, ipc::shape::nullable;
  using S = ReplStatus;
  // raw is untyped JSON, so its shape is spelled out: null, or an object with arbitrary values.
  // Null is a real case, as raw_reply returns it for a reply nested too deeply.
  static const ipc::ReplySpec<S> spec{"ReplStatus",
                                      {field("kind", &S::kind),
                                       field("setName", &S::set_name),
                                       field("dateMs", &S::date_ms),
                                       field("myState", &S::my_state),
                                       field("term", &S::term),
                                       field("heartbeatIntervalMs", &S::heartbeat_interval_ms),
                                       field("majorityVoteCount", &S::majority_vote_count),
                                       field("writeMajorityCount", &S::write_majority_count),
                                       field("votingMembersCount", &S::voting_members_count),
                                       field("lastCommittedWallMs", &S::last_committed_wall_ms),
                                       field("lastElectionDateMs", &S::last_election_date_ms),
                                       field("lastElectionReason", &S::last_election_reason),
                                       field("primary", &S::primary),
                                       field("lagReference", &S::lag_reference),
                                       field("maxLagSecs", &S::max_lag_secs),
                                       field("members", &S::members),
                                       field("shards", &S::shards),
                                       field("balancerMode", &S::balancer_mode),
                                       field("partialError", &S::partial_error),
                                       field("message", &S::message),
                                       field("raw", &S::raw, nullable(map(json()))),
                                       field("fetchedAtMs", &S::fetched_at_ms),
                                       field("elapsedMs", &S::elapsed_ms)}};
  return spec;
}

// Combines parts that cluster_repl_status does not return together: members come from the
// replica-set branch, shards and balancer mode from the mongos branch. In this way no optional
// field is left empty.
ReplStatus json_sample(std::type_identity<ReplStatus>) {
  ReplStatus status;
  status.kind = "replicaSet";
  status.set_name = "rs0";
  status.date_ms = 1765700000000;
  status.my_state = 1;
  status.term = 7;
  status.heartbeat_interval_ms = 2000;
  status.majority_vote_count = 2;
  status.write_majority_count = 2;
  status.voting_members_count = 3;
  status.last_committed_wall_ms = 1765700000000;
  status.last_election_date_ms = 1765600000000;
  status.last_election_reason = "electionTimeout";
  status.primary = "db1:27017";
  status.lag_reference = "primary";
  status.max_lag_secs = 0;
  status.members = {json_sample(std::type_identity<ReplMember>{})};
  status.shards = std::vector<ShardSummary>{json_sample(std::type_identity<ShardSummary>{})};
  status.balancer_mode = "full";
  status.partial_error = AppError("conn.notConnected").with_param("connId", "c1").with_detail("closed");
  status.message = "";
  status.raw = Json::object();
  status.raw["ok"] = 1;
  status.fetched_at_ms = 1765700000000;
  status.elapsed_ms = 3.5;
  return status;
}

// Reads each field on its own, so a missing or wrongly typed one leaves just that field empty or
// at its default and the member is still listed. The settings and the lag are not read here;
// merge_config and compute_lags fill them in later.
ReplMember parse_member_status(bson::DocumentView d) {
  ReplMember m;
  m.id = number_at(d, "_id");
  m.name = string_at(d, "name").value_or("");
  m.health = number_at(d, "health");
  // Without a numeric state the member keeps the default 6. The name fallback on the next line
  // needs this done first: state 2 without a stateStr gives "SECONDARY".
  if (auto state = number_at(d, "state")) m.state = small_integer(*state);
  m.state_str = text_at(d, "stateStr").value_or(std::string(member_state_name(m.state)));
  m.is_self = bool_at(d, "self").value_or(false);
  m.uptime_secs = number_at(d, "uptime");
  m.optime_ts = optime_text(d);
  if (document_at(d, "optime")) m.optime_term = number_at(d, "optime.t");
  // date_at drops dates at or before the epoch, so a zero optimeDate leaves this empty and
  // compute_lags skips the member instead of reporting a lag of decades.
  m.optime_date_ms = date_at(d, "optimeDate");
  m.last_heartbeat_ms = date_at(d, "lastHeartbeat");
  m.last_heartbeat_recv_ms = date_at(d, "lastHeartbeatRecv");
  m.ping_ms = number_at(d, "pingMs");
  m.sync_source_host = text_at(d, "syncSourceHost");
  m.config_version = number_at(d, "configVersion");
  m.config_term = number_at(d, "configTerm");
  m.election_date_ms = date_at(d, "electionDate");
  m.info_message = text_at(d, "infoMessage");
  m.last_heartbeat_message = text_at(d, "lastHeartbeatMessage");
  return m;
}

// A missing _id or host becomes an empty string, so the shard is still listed. The values follow
// the struct's declaration order.
ShardSummary parse_shard_entry(bson::DocumentView d) {
  return ShardSummary{string_at(d, "_id").value_or(""), string_at(d, "host").value_or(""), number_at(d, "state"),
                      bool_at(d, "draining").value_or(false)};
}

namespace {

// Copies the settings of each configuration entry onto the member already parsed from the status.
// It adds no members: an entry without a match is skipped, and a member without an entry keeps its
// defaults.
void merge_config(std::vector<ReplMember>& members, bson::DocumentView config) {
  auto list = get_path(config, "members");
  if (!list || !BSON_ITER_HOLDS_ARRAY(&*list)) return;
  auto entries = bson::child_of(*list);
  if (!entries) return;
  for (const bson_iter_t& it : bson::elements(*entries)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&it)) continue;
    auto entry = bson::child_of(it);
    if (!entry) continue;
    const std::optional<double> id = number_at(*entry, "_id");
    const std::optional<std::string> host = string_at(*entry, "host");
    if (!id && !host) continue;
    // Either key is enough, and the first member in list order wins. The host is compared with the
    // member's name, which covers a status or an entry that lacks the id.
    auto match = std::find_if(members.begin(), members.end(), [&](const ReplMember& m) {
      return (id && m.id && *m.id == *id) || (host && m.name == *host);
    });
    if (match == members.end()) continue;
    match->priority = number_at(*entry, "priority");
    match->votes = number_at(*entry, "votes");
    match->hidden = bool_at(*entry, "hidden").value_or(false);
    match->arbiter_only = bool_at(*entry, "arbiterOnly").value_or(false);
    std::optional<double> delay = number_at(*entry, "secondaryDelaySecs");
    // The same setting under its older name, asked for only when the newer one is absent.
    if (!delay) delay = number_at(*entry, "slaveDelay");
    // Zero or less means no delay and is stored as absent: 3600 stays 3600, 0 becomes empty.
    match->secondary_delay_secs = (delay && *delay > 0) ? delay : std::nullopt;
  }
}

// Picks a reference time and gives each data-bearing member its distance from it in seconds. With
// the reference at 1765700010000, a member at 1765700007500 lags 2.5 seconds. The arbiter flags
// must have been merged already.
void compute_lags(ReplStatus& r) {
  const ReplMember* primary = nullptr;
  for (const ReplMember& m : r.members) {
    if (m.state == 1) {
      primary = &m;
      break;
    }
  }
  // The name is recorded even when the primary has no optime date; the lags are then measured from
  // the newest date among the members.
  if (primary) r.primary = primary->name;
  std::optional<std::int64_t> reference;
  if (primary && primary->optime_date_ms) {
    reference = primary->optime_date_ms;
    r.lag_reference = "primary";
  } else {
    for (const ReplMember& m : r.members) {
      if (m.optime_date_ms && (!reference || *m.optime_date_ms > *reference)) reference = m.optime_date_ms;
    }
    if (reference) r.lag_reference = "newest";
  }
  // With no date at all, the lags, their maximum and lag_reference stay empty, which keeps
  // "unknown" distinct from a lag of 0.
  if (!reference) return;
  for (ReplMember& m : r.members) {
    // Arbiters hold no data, so a lag means nothing for them. Both tests are needed: the flag
    // comes from the configuration, which may not have been readable, and state 7 from the status.
    if (m.arbiter_only || m.state == 7 || !m.optime_date_ms) continue;
    const double lag = static_cast<double>(*reference - *m.optime_date_ms) / 1000.0;
    // A member may show a later date than the primary; a difference of -1500 ms is reported as 0,
    // not -1.5.
    m.lag_secs = std::max(0.0, lag);
    if (!r.max_lag_secs || *m.lag_secs > *r.max_lag_secs) r.max_lag_secs = m.lag_secs;
  }
}

ReplStatus empty_status(std::string kind) {
  ReplStatus r;
  r.kind = std::move(kind);
  return r;
}

}  // namespace

namespace {

// A reply as the view's "raw" member; null when it is nested too deeply to
// write, with that failure noted for its part alone.
Json raw_reply(bson::DocumentView reply, std::string_view command, std::optional<AppError>& partial_error) {
  if (nested_within_json_limit(reply)) return bson::to_json(reply, bson::JsonMode::relaxed);
  // There is one slot for a partial error, and a failure noted earlier is kept.
  if (!partial_error) {
    partial_error = AppError("other")
                        .with_param("command", std::string(command))
                        .with_detail("the " + std::string(command) + " reply is nested too deeply to read");
  }
  return nullptr;
}

}  // namespace

ReplStatus build_repl_status(bson::DocumentView status, std::optional<bson::DocumentView> config) {
  ReplStatus r = empty_status("replicaSet");
  if (auto list = get_path(status, "members"); list && BSON_ITER_HOLDS_ARRAY(&*list)) {
    if (auto entries = bson::child_of(*list)) {
      for (const bson_iter_t& it : bson::elements(*entries)) {
        // Entries that are not documents are passed over, so one odd element does not lose the
        // others.
        if (!BSON_ITER_HOLDS_DOCUMENT(&it)) continue;
        if (auto member = bson::child_of(it)) r.members.push_back(parse_member_status(*member));
      }
    }
  }
  // Must stay after the members are parsed, since it only updates existing ones, and before
  // compute_lags.
  if (config) merge_config(r.members, *config);
  r.set_name = text_at(status, "set");
  r.date_ms = date_at(status, "date");
  // Unlike a member's state, this has no default number, so a missing myState stays distinct from
  // 6.
  if (auto state = number_at(status, "myState")) r.my_state = small_integer(*state);
  r.term = number_at(status, "term");
  r.heartbeat_interval_ms = number_at(status, "heartbeatIntervalMillis");
  r.majority_vote_count = number_at(status, "majorityVoteCount");
  r.write_majority_count = number_at(status, "writeMajorityCount");
  r.voting_members_count = number_at(status, "votingMembersCount");
  r.last_committed_wall_ms = date_at(status, "optimes.lastCommittedWallTime");
  r.last_election_date_ms = date_at(status, "electionCandidateMetrics.lastElectionDate");
  r.last_election_reason = text_at(status, "electionCandidateMetrics.lastElectionReason");
  compute_lags(r);
  // A reply too deep to write costs only raw; the fields read above are kept.
  r.raw = raw_reply(status, "replSetGetStatus", r.partial_error);
  return r;
}

void add_list_shards(ReplStatus& r, bson::DocumentView reply) {
  // Makes the list present even when the reply names no shards, so an empty list differs from the
  // absent one of other kinds.
  r.shards.emplace();
  if (auto list = get_path(reply, "shards"); list && BSON_ITER_HOLDS_ARRAY(&*list)) {
    if (auto entries = bson::child_of(*list)) {
      for (const bson_iter_t& it : bson::elements(*entries)) {
        if (!BSON_ITER_HOLDS_DOCUMENT(&it)) continue;
        if (auto shard = bson::child_of(it)) r.shards->push_back(parse_shard_entry(*shard));
      }
    }
  }
  r.raw = raw_reply(reply, "listShards", r.partial_error);
}

// cluster_repl_status uses this to decide whether asking the server a further question is
// worthwhile.
bool server_answered(const AppError& failure) {
  return failure.code() == "mongo.unauthorized" || failure.code() == "mongo.timeout" ||
         failure.code() == "mongo.command";
}

// Only the code changes and the command is added; the server's message is carried over when there
// is one.
AppError map_cluster_error(const AppError& failure, std::string_view command) {
  if (failure.code() != "mongo.unauthorized") return failure;
  AppError mapped("cluster.unauthorized");
  mapped.with_param("command", command);
  if (failure.detail()) mapped.with_detail(*failure.detail());
  return mapped;
}

// The kind is settled by elimination: a working replSetGetStatus means a replica set, a hello that
// identifies a router means mongos, and two known code names mean standalone or uninitialized. Any
// other failure is returned to the caller.
Result<ReplStatus> cluster_repl_status(const state::AppState& state, std::string_view conn_id) {
  std::shared_ptr<mongo::Client> client = TRY(state::client_by_conn_id(state, conn_id));
  const Deadline started = steady_now();
  ReplStatus r;
  auto status = run_monitoring_command(*client, "admin", admin_command("replSetGetStatus").get());
  if (status) {
    // A failure here is ignored: the members are then shown without priority, votes and the other
    // settings.
    auto config_reply = run_monitoring_command(*client, "admin", admin_command("replSetGetConfig").get());
    std::optional<bson::DocumentView> config;
    if (config_reply) config = document_at(*config_reply, "config");
    r = build_repl_status(*status, config);
  } else {
    const AppError& failure = status.error();
    bool mongos = false;
    // When the server did not answer, another command would most likely fail too, so hello is
    // skipped and the first failure is reported.
    if (server_answered(failure)) {
      auto hello = run_monitoring_command(*client, "admin", admin_command("hello").get());
      // A mongos identifies itself in hello by the msg "isdbgrid"; an absent msg compares unequal.
      mongos = hello && string_at(*hello, "msg") == std::optional<std::string>("isdbgrid");
    }
    if (mongos) {
      r = empty_status("mongos");
      auto shards = run_monitoring_command(*client, "admin", admin_command("listShards").get());
      if (shards) {
        add_list_shards(r, *shards);
      } else {
        // The router is still reported, without its shards, and the reason goes into the partial
        // error.
        r.partial_error = map_cluster_error(shards.error(), "listShards");
      }
      // The balancer mode is optional: on failure it stays empty and nothing is noted.
      if (auto balancer = run_monitoring_command(*client, "admin", admin_command("balancerStatus").get())) {
        r.balancer_mode = text_at(*balancer, "mode");
      }
    } else if (has_code_name(failure, "NoReplicationEnabled") || has_code_name(failure, "NotYetInitialized")) {
      // The enclosing condition admits just two code names, so whatever is not
      // NoReplicationEnabled is NotYetInitialized here.
      r = empty_status(has_code_name(failure, "NoReplicationEnabled") ? "standalone" : "uninitialized");
      r.message = failure.detail().value_or("");
    } else {
      return fail(map_cluster_error(failure, "replSetGetStatus"));
    }
  }
  // Set last because the branches above replace r as a whole; the time covers all the commands
  // sent and the parsing.
  r.elapsed_ms = elapsed_ms(started);
  return r;
}

ipc::Answer<ReplStatus> cluster_repl_status_command(ipc::Invocation& in, const ConnArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto status = cluster_repl_status(*state, args.conn_id);
  if (status) {
    // The clock is needed only for a successful record, so a failure is returned without looking
    // up the environment.
    auto env = ARG(in.state<platform::Env>("env"));
    status->fetched_at_ms = env->clock->epoch_ms();
  }
  return status;
}

}  // namespace mg::monitor
