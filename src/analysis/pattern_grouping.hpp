#pragma once
// Grouping captured operations into query patterns and classifying them.
//
// Operations with the same (op, coll, query shape) form one pattern. Each
// pattern gets its figures, the servers and databases where it ran, the
// reasons it deserves attention, a class ("slow", "fastImprovable", "ok"),
// an index suggestion where one helps, and a stable identifier. Lists that
// reach the interface are in byte order and patterns by total time, largest
// first, so a report never depends on map iteration order.
//
// Pure; safe on any thread; never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_fwd.hpp"

#include "ipc/reply_spec.hpp"
#include "monitor/slow_log.hpp"

namespace mg::analysis {

// One captured operation with where it was captured.
struct ObservedOp {
  monitor::SlowOp op;
  std::string conn_id;
  std::string name;  // the connection's display name
  // The monitor's threshold; 100 when it has none.
  double slow_threshold_ms = 100;
};

struct PatternDatabase {
  std::string conn_id;
  std::string server;
  std::string db;
  std::uint64_t executions = 0;
  double total_ms = 0;
  std::optional<std::string> existing_index;
  bool index_check_failed = false;
};

struct PatternSuggestion {
  std::string keys;       // {"a":1,"b":-1}
  std::string keys_text;  // { a: 1, b: -1 }
  std::string name;       // a_1_b_-1
};

struct QueryPattern {
  std::string id;
  std::string op;
  std::string coll;
  std::string shape;
  std::string kind;
  std::vector<std::string> reasons;
  std::uint64_t executions = 0;
  std::uint64_t slow_executions = 0;
  double total_ms = 0;
  double avg_ms = 0;
  double max_ms = 0;
  double docs_examined = 0;
  double keys_examined = 0;
  double returned = 0;
  std::vector<PatternDatabase> databases;
  std::uint64_t db_count = 0;
  std::uint64_t server_count = 0;
  std::vector<std::string> apps;
  std::vector<std::string> hosts;
  std::vector<std::string> plans;
  std::optional<PatternSuggestion> suggestion;
  monitor::SlowOp sample;
  std::string sample_conn_id;
};

// One pattern per (op, coll, shape), largest total time first, then by id.
std::vector<QueryPattern> group_query_patterns(const std::vector<ObservedOp>& ops);

// The host of a logged client address: 10.1.2.3:51544 -> 10.1.2.3,
// [::1]:27017 -> ::1, fe80::1 unchanged.
std::string client_host(std::string_view client);

// FNV-1a 64 of op, NUL, coll, NUL, shape as 16 lower-case hex digits.
std::string pattern_id(std::string_view op, std::string_view coll, std::string_view shape);

const ipc::ReplySpec<PatternDatabase>& reply_spec(std::type_identity<PatternDatabase>);
const ipc::ReplySpec<PatternSuggestion>& reply_spec(std::type_identity<PatternSuggestion>);
const ipc::ReplySpec<QueryPattern>& reply_spec(std::type_identity<QueryPattern>);
PatternDatabase json_sample(std::type_identity<PatternDatabase>);
PatternSuggestion json_sample(std::type_identity<PatternSuggestion>);
QueryPattern json_sample(std::type_identity<QueryPattern>);
using ipc::replies::to_json;

}  // namespace mg::analysis
