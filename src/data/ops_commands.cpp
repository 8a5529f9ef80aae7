/*
 * Turns incoming calls into data operations and their results into JSON answers. Each handler
 * takes the shared AppState and its named arguments from the Invocation through ARG, which ends
 * the handler with a rejection when one cannot be read, then calls one data function and shapes
 * its result for the reply. Handlers keep no state between calls. They sit in an unnamed
 * namespace, so the rows that register_data_ops_commands adds at the end are the way to reach
 * them.
 */
#include "data/ops_commands.hpp"

#include <optional>
#include <string>

#include "data/admin_commands.hpp"
#include "data/aggregation_commands.hpp"
#include "data/distinct_bulk_commands.hpp"
#include "data/explain_commands.hpp"
#include "data/index_commands.hpp"
#include "data/schema_commands.hpp"
#include "data/stats_commands.hpp"
#include "query/find_query.hpp"

namespace mg::data {

namespace {

using ipc::Invocation;
using ipc::Json;
using ipc::Reply;
namespace decode = ipc::decode;

// Keeps absence apart from an empty text: nullopt stays nullopt, while an empty string becomes an
// empty view. The view points into the caller's string, so the optional must outlive the call that
// uses the view; the handlers pass named locals for that reason.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// A command that changes the server and has nothing to report answers null.
Reply null_on_success(const Status& status) {
  if (!status) return std::unexpected<ipc::Rejection>(status.error());
  return Json(nullptr);
}

// Arguments are read in order and the first unreadable one decides the rejection, so
// create_collection never runs on a half-read call. The options are handed on as unparsed text.
Reply create_collection_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto options = ARG(in.optional_text("options"));
  return null_on_success(create_collection(*state, conn_id, db, coll, view_of(options)));
}

// One db serves both names, so a rename stays inside its database: db "shop", from "a", to "b"
// asks for shop.a to become shop.b.
Reply rename_collection_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto from = ARG(in.text("from"));
  auto to = ARG(in.text("to"));
  return null_on_success(rename_collection(*state, conn_id, db, from, to));
}

Reply drop_collection_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  return null_on_success(drop_collection(*state, conn_id, db, coll));
}

Reply drop_database_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  return null_on_success(drop_database(*state, conn_id, db));
}

// The result of database_stats already has a form that Reply accepts, so it needs no to_json,
// unlike the record that collection_stats returns.
Reply database_stats_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  return TRY(database_stats(*state, conn_id, db));
}

Reply collection_stats_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  return to_json(TRY(collection_stats(*state, conn_id, db, coll)));
}

Reply distinct_values_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto field = ARG(in.text("field"));
  auto filter = ARG(in.optional_text("filter"));
  return TRY(distinct_values(*state, conn_id, db, coll, field, view_of(filter)));
}

// The filter is mandatory here, unlike in distinct_values: a call that leaves it out is rejected
// instead of being taken to match every document. The same holds for delete_many.
Reply update_many_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto filter = ARG(in.text("filter"));
  auto update = ARG(in.text("update"));
  return to_json(TRY(update_many(*state, conn_id, db, coll, filter, update)));
}

Reply delete_many_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto filter = ARG(in.text("filter"));
  return Json(TRY(delete_many(*state, conn_id, db, coll, filter)));
}

Reply list_indexes_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  return index_list_json(TRY(list_indexes(*state, conn_id, db, coll)));
}

// Answers with the value create_index returns, wrapped as JSON, where drop_index answers null.
Reply create_index_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto keys = ARG(in.text("keys"));
  auto options = ARG(in.optional_text("options"));
  return Json(TRY(create_index(*state, conn_id, db, coll, keys, view_of(options))));
}

Reply drop_index_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto name = ARG(in.text("name"));
  return null_on_success(drop_index(*state, conn_id, db, coll, name));
}

// One command covers both directions: true hides the index and false shows it again. The flag
// therefore has no default and must be sent.
Reply set_index_hidden_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto name = ARG(in.text("name"));
  auto hidden = ARG(in.boolean("hidden"));
  return null_on_success(set_index_hidden(*state, conn_id, db, coll, name, hidden));
}

// The query arrives as an object, not as text: find_query_from_json decodes it into a FindQuery,
// and one it cannot decode is rejected before explain_find runs.
Reply explain_find_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto query = ARG(in.record<query::FindQuery>("query", query::find_query_from_json));
  auto verbosity = ARG(in.optional_text("verbosity"));
  return TRY(explain_find(*state, conn_id, db, coll, query, view_of(verbosity)));
}

Reply explain_aggregate_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto pipeline = ARG(in.text("pipeline"));
  auto verbosity = ARG(in.optional_text("verbosity"));
  return TRY(explain_aggregate(*state, conn_id, db, coll, pipeline, view_of(verbosity)));
}

Reply run_aggregation_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto pipeline = ARG(in.text("pipeline"));
  // Without options, a default-constructed AggregateOptions stands in, so run_aggregation gets a
  // full record either way.
  auto options = ARG(in.optional_record<AggregateOptions>("options", aggregate_options_from_json));
  return TRY(run_aggregation(*state, conn_id, db, coll, pipeline, options.value_or(AggregateOptions{})));
}

Reply preview_stages_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  // A null entry is accepted and becomes nullopt in its place, so the other stages keep their
  // positions: ["a", null, "b"] gives three entries with "b" still at index 2.
  auto stages = ARG(in.list<std::optional<std::string>>("stages", decode::nullable<std::string>(decode::text)));
  // Null entries count towards the limit too. A list of exactly kMaxPreviewStages passes and one
  // more is rejected, before the remaining arguments are read and before preview_stages does any
  // work.
  if (stages.size() > kMaxPreviewStages) {
    return std::unexpected(in.invalid_args("stages", "at most " + std::to_string(kMaxPreviewStages) +
                                                         " stages can be previewed, got " +
                                                         std::to_string(stages.size())));
  }
  // The sample size is signed and the time limit unsigned, so only the sample size can carry a
  // negative number on to preview_stages.
  auto sample_size = ARG(in.optional_i64("sampleSize"));
  auto max_time_ms = ARG(in.optional_u64("maxTimeMs"));
  return stage_previews_json(TRY(preview_stages(*state, conn_id, db, coll, stages, sample_size, max_time_ms)));
}

Reply analyze_schema_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto filter = ARG(in.optional_text("filter"));
  // No range check happens here: analyze_schema raises a size below 1 to 1, so -5 samples one
  // document, and a missing size takes its default.
  auto sample_size = ARG(in.optional_i64("sampleSize"));
  return TRY(analyze_schema(*state, conn_id, db, coll, view_of(filter), sample_size));
}

}  // namespace

// The strings are the names callers send, so changing one breaks its callers although the code
// still builds. A new handler cannot be called until it has a row here.
void register_data_ops_commands(ipc::CommandTable& table) {
  using ipc::Mode;
  table.add("create_collection", Mode::task, create_collection_command);
  table.add("rename_collection", Mode::task, rename_collection_command);
  table.add("drop_collection", Mode::task, drop_collection_command);
  table.add("drop_database", Mode::task, drop_database_command);
  table.add("database_stats", Mode::task, database_stats_command);
  table.add("collection_stats", Mode::task, collection_stats_command);
  table.add("distinct_values", Mode::task, distinct_values_command);
  table.add("update_many", Mode::task, update_many_command);
  table.add("delete_many", Mode::task, delete_many_command);
  table.add("list_indexes", Mode::task, list_indexes_command);
  table.add("create_index", Mode::task, create_index_command);
  table.add("drop_index", Mode::task, drop_index_command);
  table.add("set_index_hidden", Mode::task, set_index_hidden_command);
  table.add("explain_find", Mode::task, explain_find_command);
  table.add("explain_aggregate", Mode::task, explain_aggregate_command);
  table.add("run_aggregation", Mode::task, run_aggregation_command);
  table.add("preview_stages", Mode::task, preview_stages_command);
  table.add("analyze_schema", Mode::task, analyze_schema_command);
}

}  // namespace mg::data
