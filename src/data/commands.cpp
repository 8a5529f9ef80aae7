#include "data/commands.hpp"

#include "data/handlers.hpp"
#include "ipc/command_table.hpp"

namespace mg::data {

void register_data_commands(ipc::CommandTable& table) {
  using ipc::Mode;
  // Documents.
  table.add({"find_documents", Mode::task, {"connId", "db", "coll", "query"}, find_documents_command});
  table.add({"count_documents", Mode::task, {"connId", "db", "coll", "filter", "maxTimeMs"}, count_documents_command});
  table.add({"insert_documents", Mode::task, {"connId", "db", "coll", "documents"}, insert_documents_command});
  table.add({"replace_document", Mode::task, {"connId", "db", "coll", "id", "document"}, replace_document_command});
  table.add({"delete_document", Mode::task, {"connId", "db", "coll", "id"}, delete_document_command});
  // Databases and collections.
  table.add({"list_databases", Mode::task, {"connId"}, list_databases_command});
  table.add({"list_collections", Mode::task, {"connId", "db"}, list_collections_command});
  table.add({"create_collection", Mode::task, {"connId", "db", "coll", "options"}, create_collection_command});
  table.add({"rename_collection", Mode::task, {"connId", "db", "from", "to"}, rename_collection_command});
  table.add({"drop_collection", Mode::task, {"connId", "db", "coll"}, drop_collection_command});
  table.add({"drop_database", Mode::task, {"connId", "db"}, drop_database_command});
  table.add({"database_stats", Mode::task, {"connId", "db"}, database_stats_command});
  table.add({"collection_stats", Mode::task, {"connId", "db", "coll"}, collection_stats_command});
  // Distinct values and bulk writes.
  table.add({"distinct_values", Mode::task, {"connId", "db", "coll", "field", "filter"}, distinct_values_command});
  table.add({"update_many", Mode::task, {"connId", "db", "coll", "filter", "update"}, update_many_command});
  table.add({"delete_many", Mode::task, {"connId", "db", "coll", "filter"}, delete_many_command});
  // Indexes.
  table.add({"list_indexes", Mode::task, {"connId", "db", "coll"}, list_indexes_command});
  table.add({"create_index", Mode::task, {"connId", "db", "coll", "keys", "options"}, create_index_command});
  table.add({"drop_index", Mode::task, {"connId", "db", "coll", "name"}, drop_index_command});
  table.add({"set_index_hidden", Mode::task, {"connId", "db", "coll", "name", "hidden"}, set_index_hidden_command});
  // Explain, aggregation, schema.
  table.add({"explain_find", Mode::task, {"connId", "db", "coll", "query", "verbosity"}, explain_find_command});
  table.add(
      {"explain_aggregate", Mode::task, {"connId", "db", "coll", "pipeline", "verbosity"}, explain_aggregate_command});
  table.add({"run_aggregation", Mode::task, {"connId", "db", "coll", "pipeline", "options"}, run_aggregation_command});
  table.add({"preview_stages",
             Mode::task,
             {"connId", "db", "coll", "stages", "sampleSize", "maxTimeMs"},
             preview_stages_command});
  table.add({"analyze_schema", Mode::task, {"connId", "db", "coll", "filter", "sampleSize"}, analyze_schema_command});
}

}  // namespace mg::data
