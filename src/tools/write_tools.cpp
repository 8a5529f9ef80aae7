// The four tools that change a database: inserting and updating documents,
// creating an index and creating a collection. Each answers one sentence
// naming the namespace. No tool deletes or drops anything.

#include <bson/bson.h>

#include <variant>
#include <vector>

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "data/distinct_bulk_commands.hpp"
#include "data/index_commands.hpp"
#include "data/pipeline_bson.hpp"
#include "mongo/operations.hpp"
#include "mongo/write_gate.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "tools/arguments.hpp"
#include "tools/bson_build.hpp"
#include "tools/executor.hpp"
#include "tools/server_rules.hpp"
#include "tools/tool_bodies.hpp"

namespace mg::tools {
namespace {

// The value shown for one key of an index's default name: integers in
// decimal, texts between double quotes, anything else as its relaxed
// Extended JSON.
std::string name_piece(const bson_iter_t& it) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_INT32:
      return std::to_string(bson_iter_int32(&it));
    case BSON_TYPE_INT64:
      return std::to_string(bson_iter_int64(&it));
    case BSON_TYPE_UTF8:
      return "\"" + std::string(bson_iter_utf8(&it, nullptr)) + "\"";
    default:
      return bson::to_json(it, bson::JsonMode::relaxed).dump(-1, ' ', false, mg::Json::error_handler_t::replace);
  }
}

// The name the create-index tool gives an index named by no one:
// "key_value" parts joined by "_", each value as name_piece writes it (a
// text between double quotes, unlike data::server_default_index_name).
std::string index_name_from_key_json(const bson::Document& keys) {
  std::string name;
  for (const bson_iter_t& it : bson::elements(keys.view())) {
    if (!name.empty()) name += "_";
    name += std::string(bson::key_of(it)) + "_" + name_piece(it);
  }
  return name;
}

// The text value of `key`, or the empty text.
std::string text_member(const bson::Document& doc, std::string_view key) {
  auto it = bson::find(doc.view(), key);
  if (!it || !BSON_ITER_HOLDS_UTF8(&*it)) return {};
  return bson_iter_utf8(&*it, nullptr);
}

// The update as sent: operators (checked as drivers check them, so that a
// plain document never replaces the matched one) or a pipeline.
Result<bson::Document> update_statement(const bson::Document& filter, std::string_view text, bool multi) {
  auto spec = data::parse_update(text);
  if (!spec) {
    if (spec.error().code() == "docs.badUpdate") {
      return fail(tool_message("'update' must be an operator document or a pipeline"));
    }
    return fail(spec.error());
  }
  bson::Document statement;
  append_doc(statement, "q", filter);
  if (auto* doc = std::get_if<query::Document>(&*spec)) {
    TRY(data::check_update_document(*doc));
    TRY(check_update_operators(*doc));
    append_doc(statement, "u", TRY(query::to_bson(*doc)));
  } else {
    const auto& update_stages = std::get<std::vector<query::Document>>(*spec);
    TRY(check_stages(update_stages, "update", PipelineUse::update));
    bson::Document pipeline = TRY(data::pipeline_bson(update_stages));
    auto stages = bson::find(pipeline.view(), "pipeline");
    TRY(bson::append_value(*statement.mutable_get(), "u", *bson_iter_value(&*stages)));
  }
  append_bool(statement, "multi", multi);
  return statement;
}

// The documents of an insert, parsed and in BSON.
Result<std::vector<bson::Document>> insert_documents_of(const mg::Json& arguments) {
  std::vector<query::Document> parsed =
      TRY(query::parse_shell_documents(tool_arg_text(arguments, "documents").value_or("")));
  std::vector<bson::Document> docs;
  // The driver refuses an empty insert; refused here the same way, so the
  // call is refused before anyone is asked to approve it.
  if (parsed.empty()) return fail(mongo::empty_insert_error());
  docs.reserve(parsed.size());
  for (const auto& doc : parsed) {
    docs.push_back(TRY(query::to_bson(doc)));
    TRY(check_inserted_document(docs.back().view(), docs.size()));
  }
  return docs;
}

// The one statement of an update: its filter, its update and its multi flag.
Result<bson::Document> update_statement_of(const mg::Json& arguments) {
  bson::Document filter = TRY(tool_arg_document(arguments, "filter")).value_or(bson::Document());
  TRY(check_filter(filter.view(), "filter"));
  const std::string update = tool_arg_text(arguments, "update").value_or("");
  return update_statement(filter, update, tool_arg_true(arguments, "multi"));
}

// The index to create: its keys, options and name (the default one when
// none is given).
Result<bson::Document> index_of(const mg::Json& arguments) {
  auto keys = TRY(tool_arg_document(arguments, "keys"));
  if (!keys) return fail(tool_message("Pass 'keys'"));
  if (keys->view().empty()) return fail(tool_message("'keys' must name at least one field"));
  bson::Document index;
  append_doc(index, "key", *keys);
  if (auto options = TRY(tool_arg_document(arguments, "options"))) index = TRY(merged(index, *options));
  if (!bson::find(index.view(), "name")) append_text(index, "name", index_name_from_key_json(*keys));
  return index;
}

// The create command of a collection with its options.
Result<bson::Document> create_command_of(const mg::Json& arguments, const std::string& coll) {
  bson::Document command;
  append_text(command, "create", coll);
  if (auto options = TRY(tool_arg_document(arguments, "options"))) command = TRY(merged(command, *options));
  return time_limited(command);
}

}  // namespace

Status check_write_arguments(std::string_view name, const mg::Json& arguments) {
  if (name == "insert_documents") TRY(insert_documents_of(arguments));
  if (name == "update_documents") TRY(update_statement_of(arguments));
  if (name == "create_index") TRY(index_of(arguments));
  if (name == "create_collection") TRY(create_command_of(arguments, "c"));
  return {};
}

ToolResult insert_documents_tool(const ToolRun& run) {
  std::string db = TRY(require_database(run.target));
  std::string coll = TRY(require_collection(run.target));
  std::vector<bson::Document> docs = TRY(insert_documents_of(run.arguments));
  std::vector<const bson_t*> pointers;
  pointers.reserve(docs.size());
  for (const auto& doc : docs) pointers.push_back(&doc.get());
  // Writes still on their way into it land first (the gate).
  const mongo::WriterScope writer(mongo::Writer::tool_insert);
  mongo::Lease lease = TRY(run.client.lease());
  TRY(mongo::insert_many(lease, db, coll, pointers));
  return std::to_string(docs.size()) + " document(s) inserted into " + target_namespace(run.target) + ".";
}

ToolResult update_documents_tool(const ToolRun& run) {
  std::string db = TRY(require_database(run.target));
  std::string coll = TRY(require_collection(run.target));
  bson::Document statement = TRY(update_statement_of(run.arguments));
  bson::Document command;
  append_text(command, "update", coll);
  bson::Document updates = array_of("updates", {&statement});
  bson_concat(command.mutable_get(), &updates.get());
  command = TRY(time_limited(command));
  // Writes still on their way into it land first (the gate).
  const mongo::WriterScope writer(mongo::Writer::tool_update);
  mongo::Lease lease = TRY(run.client.lease());
  // The reply is read for write errors: a server answers ok: 1 for an update
  // whose writes failed.
  bson::Document reply = TRY(mongo::write_command(lease, db, command.get()));
  data::UpdateSummary summary = TRY(data::update_summary_from_reply(reply.get()));
  return std::to_string(summary.matched) + " matched, " + std::to_string(summary.modified) + " modified in " +
         target_namespace(run.target) + ".";
}

ToolResult create_index_tool(const ToolRun& run) {
  bson::Document index = TRY(index_of(run.arguments));
  const std::string name = text_member(index, "name");
  std::string db = TRY(require_database(run.target));
  std::string coll = TRY(require_collection(run.target));
  bson::Document command;
  append_text(command, "createIndexes", coll);
  bson::Document indexes = array_of("indexes", {&index});
  bson_concat(command.mutable_get(), &indexes.get());
  command = TRY(time_limited(command));
  // Writes still on their way into it land first (the gate): an index built
  // meanwhile could refuse some of them.
  const mongo::WriterScope writer(mongo::Writer::create_index);
  mongo::Lease lease = TRY(run.client.lease());
  bson::Document reply = TRY(mongo::write_command(lease, db, command.get()));
  // A server answers ok for an index that was there already: the model is
  // told so rather than that one was built.
  if (data::indexes_already_existed(bson::DocumentView(reply.get()))) {
    return "Index '" + name + "' already exists on " + target_namespace(run.target) + ": nothing was created.";
  }
  return "Index '" + name + "' created on " + target_namespace(run.target) + ".";
}

ToolResult create_collection_tool(const ToolRun& run) {
  std::string coll = TRY(require_collection(run.target));
  bson::Document command = TRY(create_command_of(run.arguments, coll));
  std::string db = TRY(require_database(run.target));
  const mongo::WriterScope writer(mongo::Writer::create_collection);
  mongo::Lease lease = TRY(run.client.lease());
  TRY(mongo::write_command(lease, db, command.get()));
  return "Collection " + db + "." + coll + " created.";
}

}  // namespace mg::tools
