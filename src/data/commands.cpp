/*
 * Fills the command table with the data commands, tying each name a caller sends to a handler and
 * to the types it takes and answers. A call goes from the name to the decoded argument record,
 * then to the handler, whose typed answer becomes the reply. The function itself only adds rows;
 * the work on a server starts when a handler runs.
 */
#include "data/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "data/distinct_bulk_commands.hpp"
#include "data/documents.hpp"
#include "data/handlers.hpp"
#include "data/index_description.hpp"
#include "data/listing.hpp"
#include "data/schema_inference.hpp"
#include "data/stage_preview.hpp"
#include "data/stats_commands.hpp"
#include "ipc/command_table.hpp"

namespace mg::data {

// The first template argument is the record a handler receives, the second its answer type. Both
// must agree with the handler's signature, as DeleteManyArgs and std::uint64_t do with
// delete_many_command, so a change there is made here too.
void register_data_commands(ipc::CommandTable& table) {
  using ipc::command, ipc::Mode;
  // Documents.
  table.add(command<FindDocumentsArgs, DocsResult>("find_documents", Mode::task, find_documents_command));
  table.add(command<CountDocumentsArgs, CountResult>("count_documents", Mode::task, count_documents_command));
  // The ids of the inserted documents, in canonical Extended JSON.
  table.add(
      command<InsertDocumentsArgs, std::vector<mg::Json>>("insert_documents", Mode::task, insert_documents_command));
  // With void the caller learns only success or an error, with no value.
  table.add(command<ReplaceDocumentArgs, void>("replace_document", Mode::task, replace_document_command));
  // The number of documents deleted, 0 or 1.
  table.add(command<DeleteDocumentArgs, std::int64_t>("delete_document", Mode::task, delete_document_command));
  // Databases and collections.
  table.add(
      command<ListDatabasesArgs, std::vector<DatabaseInfo>>("list_databases", Mode::task, list_databases_command));
  // DatabaseTargetArgs also serves drop_database and database_stats, so a field added for one of
  // them reaches all three.
  table.add(command<DatabaseTargetArgs, std::vector<CollectionInfo>>("list_collections", Mode::task,
                                                                     list_collections_command));
  table.add(command<CreateCollectionArgs, void>("create_collection", Mode::task, create_collection_command));
  table.add(command<RenameCollectionArgs, void>("rename_collection", Mode::task, rename_collection_command));
  table.add(command<CollectionTargetArgs, void>("drop_collection", Mode::task, drop_collection_command));
  table.add(command<DatabaseTargetArgs, void>("drop_database", Mode::task, drop_database_command));
  table.add(command<DatabaseTargetArgs, DatabaseStats>("database_stats", Mode::task, database_stats_command));
  table.add(command<CollectionTargetArgs, CollectionStats>("collection_stats", Mode::task, collection_stats_command));
  // Distinct values and bulk writes.
  // At most kDistinctLimit values, in relaxed Extended JSON.
  table.add(command<DistinctValuesArgs, std::vector<mg::Json>>("distinct_values", Mode::task, distinct_values_command));
  // With a jobId the update runs as a job, in batches that report progress and can be cancelled;
  // without one it is a single command. Either way success answers the matched and modified
  // counts.
  table.add(command<UpdateManyArgs, UpdateSummary>("update_many", Mode::task, update_many_command));
  // The number of documents deleted.
  table.add(command<DeleteManyArgs, std::uint64_t>("delete_many", Mode::task, delete_many_command));
  // Indexes.
  table.add(command<CollectionTargetArgs, std::vector<IndexInfo>>("list_indexes", Mode::task, list_indexes_command));
  // The name of the new index.
  table.add(command<CreateIndexArgs, std::string>("create_index", Mode::task, create_index_command));
  table.add(command<DropIndexArgs, void>("drop_index", Mode::task, drop_index_command));
  table.add(command<SetIndexHiddenArgs, void>("set_index_hidden", Mode::task, set_index_hidden_command));
  // Explain, aggregation, schema. An explain answers the server's reply
  // whole, in relaxed Extended JSON.
  table.add(command<ExplainFindArgs, ipc::JsonDocument>("explain_find", Mode::task, explain_find_command));
  table.add(
      command<ExplainAggregateArgs, ipc::JsonDocument>("explain_aggregate", Mode::task, explain_aggregate_command));
  // Shares DocsResult with find_documents, so a change to that type alters both replies.
  table.add(command<RunAggregationArgs, DocsResult>("run_aggregation", Mode::task, run_aggregation_command));
  table.add(
      command<PreviewStagesArgs, std::vector<StagePreview>>("preview_stages", Mode::task, preview_stages_command));
  table.add(command<AnalyzeSchemaArgs, SchemaSample>("analyze_schema", Mode::task, analyze_schema_command));
}

}  // namespace mg::data
