#pragma once
// The handlers of the data commands, one per row of data/commands.cpp. Each
// is defined in the file of its topic (documents.cpp, listing.cpp,
// admin_commands.cpp, ...), reads its target and arguments, calls that
// topic's function and shapes the reply with ipc::reply.
//
// They take the managed state "state" (state::AppState) and block their
// worker thread while the server answers.

#include <optional>
#include <string>
#include <string_view>

#include "ipc/invocation.hpp"
#include "ipc/reply.hpp"
#include "ipc/target.hpp"
#include "state/app_state.hpp"

namespace mg::data {

using Target = ipc::Target<state::AppState>;
using ipc::Scope;

inline ipc::Extracted<Target> target(const ipc::Invocation& in, Scope scope) {
  return ipc::target<state::AppState>(in, scope);
}

inline std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// documents.cpp
ipc::Reply find_documents_command(ipc::Invocation& in);
ipc::Reply count_documents_command(ipc::Invocation& in);
ipc::Reply insert_documents_command(ipc::Invocation& in);
ipc::Reply replace_document_command(ipc::Invocation& in);
ipc::Reply delete_document_command(ipc::Invocation& in);
// listing.cpp
ipc::Reply list_databases_command(ipc::Invocation& in);
ipc::Reply list_collections_command(ipc::Invocation& in);
// admin_commands.cpp
ipc::Reply create_collection_command(ipc::Invocation& in);
ipc::Reply rename_collection_command(ipc::Invocation& in);
ipc::Reply drop_collection_command(ipc::Invocation& in);
ipc::Reply drop_database_command(ipc::Invocation& in);
// stats_commands.cpp
ipc::Reply database_stats_command(ipc::Invocation& in);
ipc::Reply collection_stats_command(ipc::Invocation& in);
// distinct_bulk_commands.cpp
ipc::Reply distinct_values_command(ipc::Invocation& in);
ipc::Reply update_many_command(ipc::Invocation& in);
ipc::Reply delete_many_command(ipc::Invocation& in);
// index_commands.cpp
ipc::Reply list_indexes_command(ipc::Invocation& in);
ipc::Reply create_index_command(ipc::Invocation& in);
ipc::Reply drop_index_command(ipc::Invocation& in);
ipc::Reply set_index_hidden_command(ipc::Invocation& in);
// explain_commands.cpp
ipc::Reply explain_find_command(ipc::Invocation& in);
ipc::Reply explain_aggregate_command(ipc::Invocation& in);
// aggregation_commands.cpp
ipc::Reply run_aggregation_command(ipc::Invocation& in);
ipc::Reply preview_stages_command(ipc::Invocation& in);
// schema_commands.cpp
ipc::Reply analyze_schema_command(ipc::Invocation& in);

}  // namespace mg::data
