#include "data/stats_commands.hpp"

#include <bson/bson.h>

#include <cmath>
#include <optional>
#include <utility>

#include "bson/elements.hpp"
#include "data/handlers.hpp"
#include "data/reply_numbers.hpp"
#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"

namespace mg::data {

namespace {

using Json = mg::Json;

Json finite_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

// The figures of a database with their keys, in dbStats and in the reply.
constexpr std::pair<const char*, std::optional<double> DatabaseStats::*> kDatabaseFigures[] = {
    {"collections", &DatabaseStats::collections},  {"views", &DatabaseStats::views},
    {"objects", &DatabaseStats::objects},          {"dataSize", &DatabaseStats::data_size},
    {"storageSize", &DatabaseStats::storage_size}, {"indexes", &DatabaseStats::indexes},
    {"indexSize", &DatabaseStats::index_size},     {"fsUsedSize", &DatabaseStats::fs_used_size},
};

}  // namespace

void to_json(Json& out, const DatabaseStats& stats) {
  out = Json::object();
  for (const auto& [key, figure] : kDatabaseFigures) out[key] = finite_or_null(stats.*figure);
}

DatabaseStats db_stats_summary(bson::DocumentView reply) {
  DatabaseStats stats;
  for (const auto& [key, figure] : kDatabaseFigures) stats.*figure = number_member(reply, key);
  return stats;
}

CollectionStats collection_stats_from(std::optional<bson::DocumentView> first) {
  CollectionStats stats;
  if (!first) return stats;
  const bson::DocumentView storage = document_member(*first, "storageStats").value_or(bson::DocumentView());
  stats.count = number_member(storage, "count").value_or(0.0);
  stats.size = number_member(storage, "size").value_or(0.0);
  stats.avg_obj_size = number_member(storage, "avgObjSize").value_or(0.0);
  stats.storage_size = number_member(storage, "storageSize").value_or(0.0);
  stats.total_index_size = number_member(storage, "totalIndexSize").value_or(0.0);
  stats.n_indexes = number_member(storage, "nindexes").value_or(0.0);
  stats.capped = true_member(storage, "capped");
  return stats;
}

void to_json(Json& out, const CollectionStats& stats) {
  out = Json::object();
  out["count"] = finite_or_null(stats.count);
  out["size"] = finite_or_null(stats.size);
  out["avgObjSize"] = finite_or_null(stats.avg_obj_size);
  out["storageSize"] = finite_or_null(stats.storage_size);
  out["totalIndexSize"] = finite_or_null(stats.total_index_size);
  out["nIndexes"] = finite_or_null(stats.n_indexes);
  out["capped"] = stats.capped;
}

Result<DatabaseStats> database_stats(const state::AppState& state, std::string_view conn_id, std::string_view db) {
  auto client = TRY(state::client_by_conn_id(state, conn_id));
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), "dbStats", 1);
  bson::Document reply = TRY(mongo::run_command(*client, db, command.get()));
  return db_stats_summary(bson::DocumentView(reply.get()));
}

Result<CollectionStats> collection_stats(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                         std::string_view coll) {
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  bson::Document command;
  BCON_APPEND(command.mutable_get(), "pipeline", "[", "{", "$collStats", "{", "storageStats", "{", "}", "}", "}", "]");
  mongo::Lease lease = TRY(handle.client->lease());
  mongo::Cursor cursor = TRY(mongo::Cursor::aggregate(std::move(lease), handle.db, handle.coll, command.get()));
  // Only the first document counts (a sharded collection gives one per
  // shard); the cursor is dropped without reading further.
  const bson_t* first = TRY(cursor.next());
  if (first == nullptr) return collection_stats_from(std::nullopt);
  return collection_stats_from(bson::DocumentView(*first));
}

ipc::shape::RecordShape json_shape(std::type_identity<DatabaseStats>) {
  using namespace ipc::shape;
  RecordShape shape{"DatabaseStats", {}};
  for (const auto& [key, figure] : kDatabaseFigures) shape.members.push_back(member(key, nullable(number())));
  return shape;
}

DatabaseStats json_sample(std::type_identity<DatabaseStats>) { return {2, 1, 120, 4800, 8192, 3, 4096, 1e9}; }

ipc::shape::RecordShape json_shape(std::type_identity<CollectionStats>) {
  using namespace ipc::shape;
  return {"CollectionStats",
          {member("count", nullable(number())), member("size", nullable(number())),
           member("avgObjSize", nullable(number())), member("storageSize", nullable(number())),
           member("totalIndexSize", nullable(number())), member("nIndexes", nullable(number())),
           member("capped", boolean())}};
}

CollectionStats json_sample(std::type_identity<CollectionStats>) { return {120, 4800, 40, 8192, 4096, 2, false}; }

// Command handlers (rows in data/commands.cpp).

using ipc::Invocation;
using ipc::Reply;

Reply database_stats_command(Invocation& in, const DatabaseTargetArgs& args) {
  auto state = ARG(app_state(in));
  return ipc::reply(database_stats(*state, args.conn_id, args.db));
}

Reply collection_stats_command(Invocation& in, const CollectionTargetArgs& args) {
  auto state = ARG(app_state(in));
  return ipc::reply(collection_stats(*state, args.conn_id, args.db, args.coll));
}

}  // namespace mg::data
