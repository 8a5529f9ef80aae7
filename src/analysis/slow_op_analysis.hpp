#pragma once
// Analysing one logged command against its server: explain it, list the
// collection's indexes, judge the plan, and build the Analysis record the
// interface shows. Shared by the slow-operation analysis command, the
// query-pattern report (index lists) and the AI tools.
//
// Blocking: each function waits for the server on the calling thread and
// leases one connection of `client` per server call.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_fwd.hpp"

#include "analysis/plan_analysis.hpp"
#include "core/error.hpp"
#include "ipc/reply_spec.hpp"
#include "mongo/client.hpp"

namespace mg::analysis {

struct Analysis {
  std::string op;
  std::string db;
  std::string coll;
  // "good", "warn" or "bad"; "unknown" when there was neither a plan nor a
  // logged figure to judge by and nothing was found wrong; "na" when the
  // command is not analysable.
  std::string verdict;
  std::optional<std::string> index_used;
  std::optional<bson::Document> index_used_keys;
  std::vector<std::string> plan_stages;
  std::optional<double> docs_examined;
  std::optional<double> keys_examined;
  std::optional<double> returned;
  std::vector<Finding> findings;
  std::optional<IndexSuggestion> suggestion;
  std::optional<bson::Document> filter;
  std::optional<bson::Document> sort;
  std::optional<bson::Document> explain;
  std::optional<AppError> explain_error;
};

// {"op", "db", "coll", "verdict", "indexUsed", "indexUsedKeys", "planStages",
// "docsExamined", "keysExamined", "returned", "findings", "suggestion",
// "filter", "sort", "explain", "explainError"}; documents as relaxed
// Extended JSON, absent values and non-finite counters as null.
const ipc::ReplySpec<Analysis>& reply_spec(std::type_identity<Analysis>);
Analysis json_sample(std::type_identity<Analysis>);
using ipc::replies::to_json;

// What an index listing read.
struct IndexListing {
  // (name, key pattern) in the server's order.
  std::vector<IndexKeys> indexes;
  // A later batch was refused or failed: `indexes` holds the batches read
  // before it, and the collection may have more.
  bool partial = false;
};

// The indexes of db.coll. A failure of the listing itself gives the empty
// list; one of a later batch keeps what was read and marks it partial.
IndexListing fetch_index_keys(mongo::Client& client, std::string_view db, std::string_view coll);

// `ns` is "db.coll" (split at the first dot); `command` the logged command
// as Extended JSON. A failing explain is carried in explain_error, unless
// the server is known to be away. Errors: "other" for a command that is not
// Extended JSON, "an.badCommand" for one that is not a document;
// "mongo.unreachable" at once when no server of the connection is known to
// be up (monitor::run_monitoring_command).
Result<Analysis> analyze_command(mongo::Client& client, std::string_view ns, const mg::Json& command,
                                 const LoggedStats& stats);

}  // namespace mg::analysis
