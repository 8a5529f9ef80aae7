#pragma once
// Creating, renaming and dropping collections and databases.
//
// Each function resolves the connection itself and returns nothing on
// success. Errors: "conn.notConnected"; the parser's "parse." errors for the
// options of create_collection (reported before the connection is looked
// up); every driver error converted ("mongo.command" with the server's
// codeName, "mongo.unauthorized", ...). Names are the server's to judge.
// Safe on any thread.

#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "query/value.hpp"
#include "state/app_state.hpp"

namespace mg::data {

// {create: coll} followed by the parsed options in their order; an option
// already present (even "create") takes the new value in place.
Result<query::Document> build_create_command(std::string_view coll, std::optional<std::string_view> options);

Status create_collection(const state::AppState& state, std::string_view conn_id, std::string_view db,
                         std::string_view coll, std::optional<std::string_view> options);

// Renames within the database; an existing target is never replaced.
Status rename_collection(const state::AppState& state, std::string_view conn_id, std::string_view db,
                         std::string_view from, std::string_view to);

// Dropping a collection that does not exist succeeds.
Status drop_collection(const state::AppState& state, std::string_view conn_id, std::string_view db,
                       std::string_view coll);

Status drop_database(const state::AppState& state, std::string_view conn_id, std::string_view db);

}  // namespace mg::data
