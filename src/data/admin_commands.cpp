#include "data/admin_commands.hpp"

#include <bson/bson.h>

#include <string>
#include <type_traits>

#include "data/handlers.hpp"
#include "mongo/operations.hpp"
#include "mongo/write_gate.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "state/write_fence.hpp"

namespace mg::data {

Result<query::Document> build_create_command(std::string_view coll, std::optional<std::string_view> options) {
  query::Document command;
  command.append("create", query::Value::string(std::string(coll)));
  if (options) {
    query::Document parsed = TRY(query::parse_shell_object(*options));
    // The parser leaves each name once, so only "create" can meet one
    // already placed: the rest are appended, a step per option.
    for (auto& [key, value] : parsed) {
      if (key == "create") {
        command[0].second = std::move(value);
      } else {
        command.append(key, std::move(value));
      }
    }
  }
  return command;
}

Status create_collection(const state::AppState& state, std::string_view conn_id, std::string_view db,
                         std::string_view coll, std::optional<std::string_view> options) {
  query::Document command = TRY(build_create_command(coll, options));
  bson::Document bson = TRY(query::to_bson(command));
  auto client = TRY(state::client_by_conn_id(state, conn_id));
  // Writes still on their way into it land first (the gate).
  const mongo::WriterScope writer(mongo::Writer::create_collection);
  TRY(mongo::run_command(*client, db, *bson));
  return {};
}

Status rename_collection(const state::AppState& state, std::string_view conn_id, std::string_view db,
                         std::string_view from, std::string_view to) {
  const std::string source = std::string(db) + "." + std::string(from);
  const std::string target = std::string(db) + "." + std::string(to);
  bson::Document command;
  bson_append_utf8(command.mutable_get(), "renameCollection", -1, source.data(), static_cast<int>(source.size()));
  bson_append_utf8(command.mutable_get(), "to", -1, target.data(), static_cast<int>(target.size()));
  auto client = TRY(state::client_by_conn_id(state, conn_id));
  // Writes still on their way under either name land first (the gate).
  const mongo::WriterScope writer(mongo::Writer::rename_collection);
  TRY(mongo::run_command(*client, "admin", command.get()));
  return {};
}

Status drop_collection(const state::AppState& state, std::string_view conn_id, std::string_view db,
                       std::string_view coll) {
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  bson::Document command;
  bson_append_utf8(command.mutable_get(), "drop", -1, handle.coll.data(), static_cast<int>(handle.coll.size()));
  // Writes still on their way into it land first (the gate).
  const mongo::WriterScope writer(mongo::Writer::drop_collection);
  mongo::Lease lease = TRY(handle.client->lease());
  Result<bson::Document> reply = mongo::write_command(lease, handle.db, command.get());
  if (!reply && reply.error().code() == "mongo.command") {
    // Older servers answer a drop of a missing collection with an error; the
    // outcome the user asked for holds all the same.
    auto name = reply.error().params().find("codeName");
    if (name != reply.error().params().end() && name->second == "NamespaceNotFound") return {};
  }
  if (!reply) return fail(std::move(reply).error());
  return {};
}

Status drop_database(const state::AppState& state, std::string_view conn_id, std::string_view db) {
  auto client = TRY(state::client_by_conn_id(state, conn_id));
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), "dropDatabase", 1);
  // Writes still on their way into it land first (the gate).
  const mongo::WriterScope writer(mongo::Writer::drop_database);
  mongo::Lease lease = TRY(client->lease());
  TRY(mongo::write_command(lease, db, command.get()));
  return {};
}

// Command handlers (rows in data/commands.cpp) and their argument records.

namespace record = ipc::record;
namespace decode = ipc::decode;
using ipc::Answer;
using ipc::Invocation;

const record::RecordSpec<CreateCollectionArgs>& record_spec(std::type_identity<CreateCollectionArgs>) {
  static const auto spec = target_spec<CreateCollectionArgs>(
      "CreateCollectionArgs", {record::optional("options", &CreateCollectionArgs::options, decode::text)});
  return spec;
}

const record::RecordSpec<RenameCollectionArgs>& record_spec(std::type_identity<RenameCollectionArgs>) {
  static const auto spec = target_spec<RenameCollectionArgs>(
      "RenameCollectionArgs", {record::required("from", &RenameCollectionArgs::from, decode::text),
                               record::required("to", &RenameCollectionArgs::to, decode::text)});
  return spec;
}

Answer<void> create_collection_command(Invocation& in, const CreateCollectionArgs& args) {
  auto state = ARG(app_state(in));
  return create_collection(*state, args.conn_id, args.db, args.coll, view_of(args.options));
}

Answer<void> rename_collection_command(Invocation& in, const RenameCollectionArgs& args) {
  auto state = ARG(app_state(in));
  return rename_collection(*state, args.conn_id, args.db, args.from, args.to);
}

Answer<void> drop_collection_command(Invocation& in, const CollectionTargetArgs& args) {
  auto state = ARG(app_state(in));
  return drop_collection(*state, args.conn_id, args.db, args.coll);
}

Answer<void> drop_database_command(Invocation& in, const DatabaseTargetArgs& args) {
  auto state = ARG(app_state(in));
  return drop_database(*state, args.conn_id, args.db);
}

}  // namespace mg::data
