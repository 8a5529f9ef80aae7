#pragma once
// Index descriptions: the records the index screen shows, the kind of an
// index judged from its key document, the default name of a new index, and
// the per-target results of creating one index on several targets.
//
// Pure functions over borrowed BSON; safe on any thread.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

#include "bson/document.hpp"
#include "core/error.hpp"
#include "core/name_table.hpp"
#include "ipc/reply_spec.hpp"
#include "query/value.hpp"

namespace mg::data {

// One index, as listed to the interface.
struct IndexInfo {
  std::string name;
  mg::Json keys;
  bool unique = false;
  bool sparse = false;
  bool hidden = false;
  std::optional<double> ttl_seconds;
  std::optional<mg::Json> partial_filter;
  std::string kind;
  std::optional<double> size;
  std::optional<double> ops;
  // Null inside when the server gave no "since".
  std::optional<mg::Json> since;
  mg::Json raw;
};

// Index name -> size in bytes.
using IndexSizeMap = NameMap<double>;

struct IndexUsage {
  double ops = 0;
  mg::Json since;  // relaxed Extended JSON, or null
};
// Index name -> usage counters.
using IndexUsageMap = NameMap<IndexUsage>;

// "text", "2dsphere", "hashed", ... for the first key whose value is a text;
// "wildcard" when a key containing "$**" comes before any text value;
// otherwise "regular".
std::string index_kind(bson::DocumentView keys);

// The name the server would give: "key_value" parts joined by "_", a text
// value as is, a number as a whole number (fraction cut, NaN 0, clamped to
// the signed 64-bit range), any other value as 1. {a: 1, b: -1} gives
// "a_1_b_-1"; the empty document the empty text.
std::string server_default_index_name(bson::DocumentView keys);

// The record of one index specification (an element of listIndexes).
IndexInfo build_index_info(bson::DocumentView spec, const IndexSizeMap& sizes, const IndexUsageMap& usage);

// The size map from the first document of a {$collStats: {storageStats: {}}}
// aggregation: the numeric entries of storageStats.indexSizes.
IndexSizeMap index_sizes_from_coll_stats(bson::DocumentView stats);
// Adds the usage of one $indexStats document (name, accesses.ops,
// accesses.since); a later document of the same name replaces an earlier one.
void add_index_usage(IndexUsageMap& usage, bson::DocumentView index_stats);

// The specification sent to create an index: "key" first, then the options
// in their order (an option already present replaces that value in place),
// then "name" from the keys when the options gave none.
Result<query::Document> build_index_spec(const query::Document& keys, const query::Document& options);

const ipc::ReplySpec<IndexInfo>& reply_spec(std::type_identity<IndexInfo>);
IndexInfo json_sample(std::type_identity<IndexInfo>);
using ipc::replies::to_json;

// The outcome of creating an index on one target.
struct IndexCreateResult {
  std::string conn_id;
  std::string db;
  std::optional<AppError> error;  // none when the index was created
};
mg::Json index_create_results_json(const std::vector<IndexCreateResult>& results);

}  // namespace mg::data
