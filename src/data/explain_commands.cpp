/*
 * Turns a find or an aggregation into a command document, wraps it for explain and runs it on the
 * server. The two handlers at the end lead into explain_find and explain_aggregate, which build
 * their command differently and then meet in explain_command. Only the argument specs outlive a
 * call.
 */
#include "data/explain_commands.hpp"

#include <type_traits>

#include "bson/extended_json.hpp"
#include "data/handlers.hpp"
#include "mongo/operations.hpp"
#include "query/find_query.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"

namespace mg::data {

// "explain" is appended first because MongoDB takes a command's name from its first field. The
// default replaces only an absent verbosity: an empty text counts as given.
query::Document build_explain_command(query::Document command, std::optional<std::string_view> verbosity) {
  query::Document out;
  out.append("explain", query::Value::document(std::move(command)));
  out.append("verbosity", query::Value::string(std::string(verbosity.value_or(kDefaultVerbosity))));
  return out;
}

Result<query::Document> build_explained_aggregate(std::string_view coll, std::string_view pipeline) {
  std::vector<query::Document> stages = TRY(query::parse_shell_pipeline(pipeline));
  query::Array array;
  array.reserve(stages.size());
  // Stage order is kept, since each stage works on the output of the one before; the parsed stages
  // are moved from and not read again.
  for (query::Document& stage : stages) array.push_back(query::Value::document(std::move(stage)));
  query::Document command;
  command.append("aggregate", query::Value::string(std::string(coll)));
  command.append("pipeline", query::Value::array(std::move(array)));
  // The server wants a cursor field on an aggregate that lacks its own explain option; the empty
  // document leaves the batch size to the server.
  command.append("cursor", query::Value::document(query::Document()));
  return command;
}

// The connection is looked up before the command is encoded, so an unknown connection is reported
// ahead of a value that BSON cannot hold.
Result<mg::Json> explain_command(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                 query::Document command, std::optional<std::string_view> verbosity) {
  auto client = TRY(state::client_by_conn_id(state, conn_id));
  bson::Document bson = TRY(query::to_bson(build_explain_command(std::move(command), verbosity)));
  bson::Document reply = TRY(mongo::run_command(*client, db, *bson));
  return bson::to_json(reply.get(), bson::JsonMode::relaxed);
}

Result<mg::Json> explain_find(const state::AppState& state, std::string_view conn_id, std::string_view db,
                              std::string_view coll, const query::FindQuery& query,
                              std::optional<std::string_view> verbosity) {
  query::PreparedFind prepared = TRY(query::prepare_find_query(query));
  return explain_command(state, conn_id, db, query::build_find_command(prepared, coll), verbosity);
}

Result<mg::Json> explain_aggregate(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                   std::string_view coll, std::string_view pipeline,
                                   std::optional<std::string_view> verbosity) {
  query::Document command = TRY(build_explained_aggregate(coll, pipeline));
  return explain_command(state, conn_id, db, std::move(command), verbosity);
}

// Command handlers (rows in data/commands.cpp) and their argument records.

namespace record = ipc::record;
namespace decode = ipc::decode;
using ipc::Answer;
using ipc::Invocation;

const record::RecordSpec<ExplainFindArgs>& record_spec(std::type_identity<ExplainFindArgs>) {
  // Built once, on the first call, so the returned reference stays valid. target_spec puts connId,
  // db and coll ahead of these fields.
  static const auto spec = target_spec<ExplainFindArgs>(
      "ExplainFindArgs", {record::required("query", &ExplainFindArgs::query, find_query_argument()),
                          record::optional("verbosity", &ExplainFindArgs::verbosity, decode::text)});
  return spec;
}

const record::RecordSpec<ExplainAggregateArgs>& record_spec(std::type_identity<ExplainAggregateArgs>) {
  static const auto spec = target_spec<ExplainAggregateArgs>(
      "ExplainAggregateArgs", {record::required("pipeline", &ExplainAggregateArgs::pipeline, decode::text),
                               record::optional("verbosity", &ExplainAggregateArgs::verbosity, decode::text)});
  return spec;
}

// The shared pointer keeps the state alive for the whole call, and the verbosity view borrows from
// args, which outlives it.
Answer<ipc::JsonDocument> explain_find_command(Invocation& in, const ExplainFindArgs& args) {
  auto state = ARG(app_state(in));
  return ipc::JsonDocument{
      TRY(explain_find(*state, args.conn_id, args.db, args.coll, args.query, view_of(args.verbosity)))};
}

Answer<ipc::JsonDocument> explain_aggregate_command(Invocation& in, const ExplainAggregateArgs& args) {
  auto state = ARG(app_state(in));
  return ipc::JsonDocument{
      TRY(explain_aggregate(*state, args.conn_id, args.db, args.coll, args.pipeline, view_of(args.verbosity)))};
}

}  // namespace mg::data
