/*
 * Fetches size figures from the server, converts the BSON reply into plain structs and describes
 * how those structs are written as JSON. A command handler gets the application state and passes
 * the request's ids to a fetching function, which runs the server command and hands the reply to a
 * conversion function that does no I/O. The database side is driven by one table of keys and
 * members, used both to read the reply and to build the reply spec, so the two stay in step. The
 * collection side spells its keys out in each place; the server's nindexes goes out as nIndexes.
 */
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

// The figures of a database with their keys, in dbStats and in the reply.
constexpr std::pair<const char*, std::optional<double> DatabaseStats::*> kDatabaseFigures[] = {
    {"collections", &DatabaseStats::collections},  {"views", &DatabaseStats::views},
    {"objects", &DatabaseStats::objects},          {"dataSize", &DatabaseStats::data_size},
    {"storageSize", &DatabaseStats::storage_size}, {"indexes", &DatabaseStats::indexes},
    {"indexSize", &DatabaseStats::index_size},     {"fsUsedSize", &DatabaseStats::fs_used_size},
};

}  // namespace

DatabaseStats db_stats_summary(bson::DocumentView reply) {
  DatabaseStats stats;
  // A figure the reply lacks stays empty instead of becoming 0: a reply holding just objects: 120
  // gives objects 120 and seven empty figures.
  for (const auto& [key, figure] : kDatabaseFigures) stats.*figure = number_member(reply, key);
  return stats;
}

CollectionStats collection_stats_from(std::optional<bson::DocumentView> first) {
  CollectionStats stats;
  if (!first) return stats;
  // Without storageStats a default view stands in, so the reads below run the same way in both
  // cases.
  const bson::DocumentView storage = document_member(*first, "storageStats").value_or(bson::DocumentView());
  // From here on a missing figure and a real 0 look the same to the caller.
  stats.count = number_member(storage, "count").value_or(0.0);
  stats.size = number_member(storage, "size").value_or(0.0);
  stats.avg_obj_size = number_member(storage, "avgObjSize").value_or(0.0);
  stats.storage_size = number_member(storage, "storageSize").value_or(0.0);
  stats.total_index_size = number_member(storage, "totalIndexSize").value_or(0.0);
  stats.n_indexes = number_member(storage, "nindexes").value_or(0.0);
  stats.capped = true_member(storage, "capped");
  return stats;
}

Result<DatabaseStats> database_stats(const state::AppState& state, std::string_view conn_id, std::string_view db) {
  auto client = TRY(state::client_by_conn_id(state, conn_id));
  bson::Document command;
  // The server takes the first key of a command document as the command's name. No scale is given,
  // so sizes come back in bytes.
  BSON_APPEND_INT32(command.mutable_get(), "dbStats", 1);
  bson::Document reply = TRY(mongo::run_command(*client, db, command.get()));
  return db_stats_summary(bson::DocumentView(reply.get()));
}

Result<CollectionStats> collection_stats(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                         std::string_view coll) {
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  bson::Document command;
  // Builds {pipeline: [{$collStats: {storageStats: {}}}]}. The server accepts $collStats only as
  // the first stage of a pipeline.
  BCON_APPEND(command.mutable_get(), "pipeline", "[", "{", "$collStats", "{", "storageStats", "{", "}", "}", "}", "]");
  mongo::Lease lease = TRY(handle.client->lease());
  mongo::Cursor cursor = TRY(mongo::Cursor::aggregate(std::move(lease), handle.db, handle.coll, command.get()));
  // Only the first document counts (a sharded collection gives one per
  // shard); the cursor is dropped without reading further.
  const bson_t* first = TRY(cursor.next());
  // A driver error has already returned through TRY, so null here means the aggregation ended
  // without a document.
  if (first == nullptr) return collection_stats_from(std::nullopt);
  // The figures are copied out while the cursor is still alive; the returned struct keeps no
  // pointer into the document.
  return collection_stats_from(bson::DocumentView(*first));
}

const ipc::ReplySpec<DatabaseStats>& reply_spec(std::type_identity<DatabaseStats>) {
  // Built once, on the first call, and shared by later ones. The members follow the table's order,
  // which therefore sets the order of the JSON keys.
  static const ipc::ReplySpec<DatabaseStats> spec = [] {
    ipc::ReplySpec<DatabaseStats> made{"DatabaseStats", {}};
    for (const auto& [key, figure] : kDatabaseFigures) made.members.push_back(ipc::replies::field(key, figure));
    return made;
  }();
  return spec;
}

// The values are positional: reordering the struct's members would silently move them to other
// figures.
DatabaseStats json_sample(std::type_identity<DatabaseStats>) { return {2, 1, 120, 4800, 8192, 3, 4096, 1e9}; }

const ipc::ReplySpec<CollectionStats>& reply_spec(std::type_identity<CollectionStats>) {
  using namespace ipc::replies;
  using C = CollectionStats;
  static const ipc::ReplySpec<C> spec{
      "CollectionStats",
      {finite("count", &C::count), finite("size", &C::size), finite("avgObjSize", &C::avg_obj_size),
       finite("storageSize", &C::storage_size), finite("totalIndexSize", &C::total_index_size),
       finite("nIndexes", &C::n_indexes), field("capped", &C::capped)}};
  return spec;
}

// Positional as well, and consistent in itself: size 4800 over count 120 gives the average of 40.
CollectionStats json_sample(std::type_identity<CollectionStats>) { return {120, 4800, 40, 8192, 4096, 2, false}; }

// Command handlers (rows in data/commands.cpp).

using ipc::Answer;
using ipc::Invocation;

Answer<DatabaseStats> database_stats_command(Invocation& in, const DatabaseTargetArgs& args) {
  auto state = ARG(app_state(in));
  return database_stats(*state, args.conn_id, args.db);
}

Answer<CollectionStats> collection_stats_command(Invocation& in, const CollectionTargetArgs& args) {
  auto state = ARG(app_state(in));
  return collection_stats(*state, args.conn_id, args.db, args.coll);
}

}  // namespace mg::data
