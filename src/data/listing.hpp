#pragma once
// The databases of a connection and the collections of a database, as the
// navigation tree shows them.

#include <bson/bson.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

#include "core/error.hpp"
#include "ipc/reply_spec.hpp"
#include "state/app_state.hpp"

namespace mg::data {

struct DatabaseInfo {
  std::string name;
  std::uint64_t size_on_disk = 0;  // 0 when only the names could be listed
  bool empty = false;              // false when only the names could be listed
};
// {"name", "sizeOnDisk", "empty"}.
const ipc::ReplySpec<DatabaseInfo>& reply_spec(std::type_identity<DatabaseInfo>);
DatabaseInfo json_sample(std::type_identity<DatabaseInfo>);

struct CollectionInfo {
  std::string name;
  std::string kind;  // "collection", "view" or "timeseries"
  bool read_only = false;
  // The creation options in relaxed Extended JSON; null when the entry's
  // options are not a document.
  mg::Json options;
};
// {"name", "kind", "readOnly", "options"}.
const ipc::ReplySpec<CollectionInfo>& reply_spec(std::type_identity<CollectionInfo>);
CollectionInfo json_sample(std::type_identity<CollectionInfo>);
using ipc::replies::to_json;

// The entries of a full listDatabases reply, sorted by name (byte order,
// stable). Fails ("other") when an entry cannot be read: a name that is not
// a string, a size that is not a whole number of at least 0, an "empty"
// that is not a boolean.
Result<std::vector<DatabaseInfo>> databases_from_reply(const bson_t& reply);
// The names of a names-only listDatabases reply, in the server's order.
std::vector<DatabaseInfo> database_names_from_reply(const bson_t& reply);
// One entry of a listCollections cursor. The options keep only the creation
// options a collection can have ("capped", "size", "max", "storageEngine",
// "validator", "validationLevel", "validationAction", "viewOn", "pipeline",
// "collation", "indexOptionDefaults", "timeseries", "expireAfterSeconds",
// "changeStreamPreAndPostImages", "clusteredIndex", "comment"), in that
// order; absent options give {}.
CollectionInfo collection_info_from_spec(const bson_t& spec);

// The databases of the connection, with their sizes; when the server refuses
// the full listing, the names it lists for the user, without sizes.
// Errors: "conn.notConnected", the driver's (of the names-only listing).
Result<std::vector<DatabaseInfo>> list_databases(const state::AppState& state, std::string_view conn_id);

// Every collection, view and time-series collection of `db`, sorted by name
// (byte order, stable); system collections included.
// `max_time`, when given, is the server's time limit of the listing.
// Errors: "conn.notConnected", the driver's (nothing partial).
Result<std::vector<CollectionInfo>> list_collections(const state::AppState& state, std::string_view conn_id,
                                                     std::string_view db,
                                                     std::optional<std::chrono::milliseconds> max_time = std::nullopt);

}  // namespace mg::data
