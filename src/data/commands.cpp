#include "data/commands.hpp"

#include <nlohmann/json.hpp>

#include "data/documents.hpp"
#include "data/listing.hpp"

namespace mg::data {
namespace {

using ipc::Invocation;
using ipc::Json;
using ipc::Reply;

ipc::decode::Decoded<query::FindQuery> decode_find_query(const Json& value) {
  return query::find_query_from_json(value);
}

Reply find_documents_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto query = ARG(in.record<query::FindQuery>("query", decode_find_query));
  return TRY(find_documents(*state, conn_id, db, coll, query));
}

Reply count_documents_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto filter = ARG(in.optional_text("filter"));
  auto max_time_ms = ARG(in.optional_u64("maxTimeMs"));
  return TRY(count_documents(*state, conn_id, db, coll, filter, max_time_ms));
}

Reply insert_documents_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto documents = ARG(in.text("documents"));
  return TRY(insert_documents(*state, conn_id, db, coll, documents));
}

Reply replace_document_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto id = ARG(in.json("id"));
  auto document = ARG(in.text("document"));
  TRY(replace_document(*state, conn_id, db, coll, id, document));
  return nullptr;
}

Reply delete_document_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto coll = ARG(in.text("coll"));
  auto id = ARG(in.json("id"));
  return TRY(delete_document(*state, conn_id, db, coll, id));
}

Reply list_databases_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  return to_json(TRY(list_databases(*state, conn_id)));
}

Reply list_collections_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  return to_json(TRY(list_collections(*state, conn_id, db)));
}

}  // namespace

void register_data_commands(ipc::CommandTable& table) {
  table.add("find_documents", ipc::Mode::task, find_documents_command);
  table.add("count_documents", ipc::Mode::task, count_documents_command);
  table.add("insert_documents", ipc::Mode::task, insert_documents_command);
  table.add("replace_document", ipc::Mode::task, replace_document_command);
  table.add("delete_document", ipc::Mode::task, delete_document_command);
  table.add("list_databases", ipc::Mode::task, list_databases_command);
  table.add("list_collections", ipc::Mode::task, list_collections_command);
}

}  // namespace mg::data
