#pragma once
// Explaining a find or an aggregation: the explained command is wrapped in
// {explain, verbosity} and the server's reply is returned whole, in relaxed
// Extended JSON, unread and unchanged.
//
// The typed text is parsed before the connection is looked up. Errors: the
// parser's "parse." errors, "conn.notConnected", and every driver error
// converted (an invalid verbosity comes back as the server's refusal).

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

#include "core/error.hpp"
#include "query/find_query.hpp"
#include "query/value.hpp"
#include "state/app_state.hpp"

namespace mg::data {

// Used when no verbosity is given.
inline constexpr std::string_view kDefaultVerbosity = "executionStats";

// {explain: command, verbosity: verbosity or "executionStats"}; any text,
// the empty one included, is sent unchanged.
query::Document build_explain_command(query::Document command, std::optional<std::string_view> verbosity);

// {aggregate: coll, pipeline: [stages as parsed], cursor: {}}.
Result<query::Document> build_explained_aggregate(std::string_view coll, std::string_view pipeline);

// Runs the explain of `command` on database `db`.
Result<mg::Json> explain_command(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                 query::Document command, std::optional<std::string_view> verbosity);

// The query's time limit does not apply to the explain.
Result<mg::Json> explain_find(const state::AppState& state, std::string_view conn_id, std::string_view db,
                              std::string_view coll, const query::FindQuery& query,
                              std::optional<std::string_view> verbosity);

Result<mg::Json> explain_aggregate(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                   std::string_view coll, std::string_view pipeline,
                                   std::optional<std::string_view> verbosity);

}  // namespace mg::data
