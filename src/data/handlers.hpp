#pragma once
// The handlers of the data commands, one per row of data/commands.cpp, and
// their argument records. Each handler is defined in the file of its topic
// (documents.cpp, listing.cpp, admin_commands.cpp, ...) beside the spec of
// its record, takes its arguments decoded, calls that topic's function and
// answers the reply type of its row, which writes the reply.
//
// They take the managed state "state" (state::AppState) and block their
// worker thread while the server answers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

#include "data/distinct_bulk_commands.hpp"
#include "data/documents.hpp"
#include "data/index_commands.hpp"
#include "data/index_description.hpp"
#include "data/listing.hpp"
#include "data/schema_inference.hpp"
#include "data/stage_preview.hpp"
#include "data/stats_commands.hpp"
#include "ipc/invocation.hpp"
#include "ipc/record.hpp"
#include "ipc/reply.hpp"
#include "query/find_query.hpp"
#include "state/app_state.hpp"

namespace mg::data {

inline ipc::Extracted<std::shared_ptr<state::AppState>> app_state(const ipc::Invocation& in) {
  return in.state<state::AppState>("state");
}

inline std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The spec of an argument record that names its target first: "connId",
// then "db" and "coll" when the record has them, then `rest`.
template <class R>
ipc::record::RecordSpec<R> target_spec(std::string_view name, std::vector<ipc::record::Field<R>> rest = {}) {
  namespace record = ipc::record;
  std::vector<record::Field<R>> fields;
  fields.push_back(record::required("connId", &R::conn_id, ipc::decode::text));
  if constexpr (requires { &R::db; }) fields.push_back(record::required("db", &R::db, ipc::decode::text));
  if constexpr (requires { &R::coll; }) fields.push_back(record::required("coll", &R::coll, ipc::decode::text));
  for (record::Field<R>& f : rest) fields.push_back(std::move(f));
  return {name, std::move(fields)};
}

// A text argument that the handler moves out of the call with in.take()
// once the record is read, so that a large text (a typed document) is not
// held twice: the record's field only checks that the value is a text, with
// a text's failure.
struct TakenText {};
ipc::decode::Decoded<TakenText> check_text(const mg::Json& value);
inline constexpr ipc::decode::Plain<TakenText> kTakenText{&check_text, ipc::shape::Kind::string};

// The query of a find, read by the query's own reader; described as a JSON
// value.
ipc::decode::Composite<query::FindQuery> find_query_argument();

// {connId}: list_databases.
struct ListDatabasesArgs {
  std::string conn_id;
};
// {connId, db}: list_collections, drop_database, database_stats.
struct DatabaseTargetArgs {
  std::string conn_id;
  std::string db;
};
// {connId, db, coll}: drop_collection, collection_stats, list_indexes.
struct CollectionTargetArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
};
// {connId, db, coll, query}: find_documents.
struct FindDocumentsArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  query::FindQuery query;
};
// {connId, db, coll, filter, maxTimeMs}: count_documents.
struct CountDocumentsArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  std::optional<std::string> filter;
  std::optional<std::uint64_t> max_time_ms;
};
// {connId, db, coll, documents}: insert_documents.
struct InsertDocumentsArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  TakenText documents;
};
// {connId, db, coll, id, document}: replace_document.
struct ReplaceDocumentArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  mg::Json id;
  TakenText document;
};
// {connId, db, coll, id}: delete_document.
struct DeleteDocumentArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  mg::Json id;
};
// {connId, db, coll, options}: create_collection.
struct CreateCollectionArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  std::optional<std::string> options;
};
// {connId, db, from, to}: rename_collection.
struct RenameCollectionArgs {
  std::string conn_id;
  std::string db;
  std::string from;
  std::string to;
};
// {connId, db, coll, field, filter}: distinct_values.
struct DistinctValuesArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  std::string field;
  std::optional<std::string> filter;
};
// {connId, db, coll, filter, update, jobId?}: update_many; with a job id it
// runs as that job, in batches that report progress and stop when cancelled.
struct UpdateManyArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  std::string filter;
  std::string update;
  std::optional<std::string> job_id;
};
// {connId, db, coll, filter}: delete_many.
struct DeleteManyArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  std::string filter;
};
// {connId, db, coll, keys, options}: create_index.
struct CreateIndexArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  std::string keys;
  std::optional<std::string> options;
};
// {connId, db, coll, name}: drop_index.
struct DropIndexArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  std::string name;
};
// {connId, db, coll, name, hidden}: set_index_hidden.
struct SetIndexHiddenArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  std::string name;
  bool hidden = false;
};
// {connId, db, coll, query, verbosity}: explain_find.
struct ExplainFindArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  query::FindQuery query;
  std::optional<std::string> verbosity;
};
// {connId, db, coll, pipeline, verbosity}: explain_aggregate.
struct ExplainAggregateArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  std::string pipeline;
  std::optional<std::string> verbosity;
};
// {connId, db, coll, pipeline, options}: run_aggregation.
struct RunAggregationArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  std::string pipeline;
  std::optional<AggregateOptions> options;
};
// {connId, db, coll, stages, sampleSize, maxTimeMs}: preview_stages.
struct PreviewStagesArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  // Texts, or null for a stage switched off; at most kMaxPreviewStages.
  std::vector<std::optional<std::string>> stages;
  std::optional<std::int64_t> sample_size;
  std::optional<std::uint64_t> max_time_ms;
};
// {connId, db, coll, filter, sampleSize}: analyze_schema.
struct AnalyzeSchemaArgs {
  std::string conn_id;
  std::string db;
  std::string coll;
  std::optional<std::string> filter;
  std::optional<std::int64_t> sample_size;
};

// listing.cpp
const ipc::record::RecordSpec<ListDatabasesArgs>& record_spec(std::type_identity<ListDatabasesArgs>);
const ipc::record::RecordSpec<DatabaseTargetArgs>& record_spec(std::type_identity<DatabaseTargetArgs>);
const ipc::record::RecordSpec<CollectionTargetArgs>& record_spec(std::type_identity<CollectionTargetArgs>);
// documents.cpp
const ipc::record::RecordSpec<FindDocumentsArgs>& record_spec(std::type_identity<FindDocumentsArgs>);
const ipc::record::RecordSpec<CountDocumentsArgs>& record_spec(std::type_identity<CountDocumentsArgs>);
const ipc::record::RecordSpec<InsertDocumentsArgs>& record_spec(std::type_identity<InsertDocumentsArgs>);
const ipc::record::RecordSpec<ReplaceDocumentArgs>& record_spec(std::type_identity<ReplaceDocumentArgs>);
const ipc::record::RecordSpec<DeleteDocumentArgs>& record_spec(std::type_identity<DeleteDocumentArgs>);
// admin_commands.cpp
const ipc::record::RecordSpec<CreateCollectionArgs>& record_spec(std::type_identity<CreateCollectionArgs>);
const ipc::record::RecordSpec<RenameCollectionArgs>& record_spec(std::type_identity<RenameCollectionArgs>);
// distinct_bulk_commands.cpp
const ipc::record::RecordSpec<DistinctValuesArgs>& record_spec(std::type_identity<DistinctValuesArgs>);
const ipc::record::RecordSpec<UpdateManyArgs>& record_spec(std::type_identity<UpdateManyArgs>);
const ipc::record::RecordSpec<DeleteManyArgs>& record_spec(std::type_identity<DeleteManyArgs>);
// index_commands.cpp
const ipc::record::RecordSpec<CreateIndexArgs>& record_spec(std::type_identity<CreateIndexArgs>);
const ipc::record::RecordSpec<DropIndexArgs>& record_spec(std::type_identity<DropIndexArgs>);
const ipc::record::RecordSpec<SetIndexHiddenArgs>& record_spec(std::type_identity<SetIndexHiddenArgs>);
// explain_commands.cpp
const ipc::record::RecordSpec<ExplainFindArgs>& record_spec(std::type_identity<ExplainFindArgs>);
const ipc::record::RecordSpec<ExplainAggregateArgs>& record_spec(std::type_identity<ExplainAggregateArgs>);
// aggregation_commands.cpp
const ipc::record::RecordSpec<RunAggregationArgs>& record_spec(std::type_identity<RunAggregationArgs>);
const ipc::record::RecordSpec<PreviewStagesArgs>& record_spec(std::type_identity<PreviewStagesArgs>);
// schema_commands.cpp
const ipc::record::RecordSpec<AnalyzeSchemaArgs>& record_spec(std::type_identity<AnalyzeSchemaArgs>);

// documents.cpp
ipc::Answer<DocsResult> find_documents_command(ipc::Invocation& in, const FindDocumentsArgs& args);
ipc::Answer<CountResult> count_documents_command(ipc::Invocation& in, const CountDocumentsArgs& args);
ipc::Answer<std::vector<mg::Json>> insert_documents_command(ipc::Invocation& in, const InsertDocumentsArgs& args);
ipc::Answer<void> replace_document_command(ipc::Invocation& in, const ReplaceDocumentArgs& args);
ipc::Answer<std::int64_t> delete_document_command(ipc::Invocation& in, const DeleteDocumentArgs& args);
// listing.cpp
ipc::Answer<std::vector<DatabaseInfo>> list_databases_command(ipc::Invocation& in, const ListDatabasesArgs& args);
ipc::Answer<std::vector<CollectionInfo>> list_collections_command(ipc::Invocation& in, const DatabaseTargetArgs& args);
// admin_commands.cpp
ipc::Answer<void> create_collection_command(ipc::Invocation& in, const CreateCollectionArgs& args);
ipc::Answer<void> rename_collection_command(ipc::Invocation& in, const RenameCollectionArgs& args);
ipc::Answer<void> drop_collection_command(ipc::Invocation& in, const CollectionTargetArgs& args);
ipc::Answer<void> drop_database_command(ipc::Invocation& in, const DatabaseTargetArgs& args);
// stats_commands.cpp
ipc::Answer<DatabaseStats> database_stats_command(ipc::Invocation& in, const DatabaseTargetArgs& args);
ipc::Answer<CollectionStats> collection_stats_command(ipc::Invocation& in, const CollectionTargetArgs& args);
// distinct_bulk_commands.cpp
ipc::Answer<std::vector<mg::Json>> distinct_values_command(ipc::Invocation& in, const DistinctValuesArgs& args);
ipc::Answer<UpdateSummary> update_many_command(ipc::Invocation& in, const UpdateManyArgs& args);
ipc::Answer<std::uint64_t> delete_many_command(ipc::Invocation& in, const DeleteManyArgs& args);
// index_commands.cpp
ipc::Answer<std::vector<IndexInfo>> list_indexes_command(ipc::Invocation& in, const CollectionTargetArgs& args);
ipc::Answer<std::string> create_index_command(ipc::Invocation& in, const CreateIndexArgs& args);
ipc::Answer<void> drop_index_command(ipc::Invocation& in, const DropIndexArgs& args);
ipc::Answer<void> set_index_hidden_command(ipc::Invocation& in, const SetIndexHiddenArgs& args);
// explain_commands.cpp
ipc::Answer<ipc::JsonDocument> explain_find_command(ipc::Invocation& in, const ExplainFindArgs& args);
ipc::Answer<ipc::JsonDocument> explain_aggregate_command(ipc::Invocation& in, const ExplainAggregateArgs& args);
// aggregation_commands.cpp
ipc::Answer<DocsResult> run_aggregation_command(ipc::Invocation& in, const RunAggregationArgs& args);
ipc::Answer<std::vector<StagePreview>> preview_stages_command(ipc::Invocation& in, const PreviewStagesArgs& args);
// schema_commands.cpp
ipc::Answer<SchemaSample> analyze_schema_command(ipc::Invocation& in, const AnalyzeSchemaArgs& args);

}  // namespace mg::data
