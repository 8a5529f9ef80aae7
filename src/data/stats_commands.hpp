#pragma once
// Size figures of one database (dbStats) and of one collection ($collStats
// storage statistics).
//
// The two treat a missing figure differently: a database summary shows null,
// collection statistics show 0 (and capped false). Numbers are doubles and
// travel as JSON floating-point numbers; non-finite ones as null.
// Errors: "conn.notConnected" and every driver error converted.

#include <optional>
#include <string_view>
#include <type_traits>

#include "core/json.hpp"

#include "bson/document.hpp"
#include "core/error.hpp"
#include "ipc/reply_spec.hpp"
#include "state/app_state.hpp"

namespace mg::data {

// The figures of a database; none for one the server did not give.
struct DatabaseStats {
  std::optional<double> collections;
  std::optional<double> views;
  std::optional<double> objects;
  std::optional<double> data_size;
  std::optional<double> storage_size;
  std::optional<double> indexes;
  std::optional<double> index_size;
  std::optional<double> fs_used_size;
};
// {collections, views, objects, dataSize, storageSize, indexes, indexSize,
// fsUsedSize}, in this order; null for a figure that is absent or not
// finite.
const ipc::ReplySpec<DatabaseStats>& reply_spec(std::type_identity<DatabaseStats>);
DatabaseStats json_sample(std::type_identity<DatabaseStats>);

// The figures at the top level of a dbStats reply; a key that is missing or
// holds no number gives none.
DatabaseStats db_stats_summary(bson::DocumentView reply);

struct CollectionStats {
  double count = 0;
  double size = 0;
  double avg_obj_size = 0;
  double storage_size = 0;
  double total_index_size = 0;
  double n_indexes = 0;
  bool capped = false;
};

// From the first document of a $collStats aggregation (none when the
// aggregation returned nothing): its storageStats figures, 0 for each that
// is missing.
CollectionStats collection_stats_from(std::optional<bson::DocumentView> first);
// Figures that are not finite are written as null.
const ipc::ReplySpec<CollectionStats>& reply_spec(std::type_identity<CollectionStats>);
CollectionStats json_sample(std::type_identity<CollectionStats>);
using ipc::replies::to_json;

Result<DatabaseStats> database_stats(const state::AppState& state, std::string_view conn_id, std::string_view db);
Result<CollectionStats> collection_stats(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                         std::string_view coll);

}  // namespace mg::data
