/*
 * Creates one index on the same collection name across several connections and databases, and
 * reports each outcome separately. The command handler passes its decoded arguments to
 * create_index_many, which parses the key text once and then calls create_on for one target after
 * another. The specs describe how arguments are decoded and how each result is written as a reply.
 */
#include "analysis/index_many.hpp"

#include <bson/bson.h>
#include "analysis/handlers.hpp"
#include "ipc/error_shape.hpp"
#include "ipc/record.hpp"

#include "core/json.hpp"

#include "mongo/operations.hpp"
#include "mongo/write_gate.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"

namespace mg::analysis {
namespace {

// Sends {createIndexes: coll, indexes: [{key: keys, name: name}]} to the target's database. A
// failed client lookup or command returns its error through TRY, and the caller records it for
// this target.
Status create_on(const state::AppState& state, const IndexTarget& target, std::string_view coll,
                 const bson::Document& keys, std::string_view name) {
  auto client = TRY(state::client_by_conn_id(state, target.conn_id));
  bson::Document command;
  bson_t* doc = command.mutable_get();
  bson_append_utf8(doc, "createIndexes", -1, coll.data(), static_cast<int>(coll.size()));
  bson_t indexes;
  bson_t index;
  bson_append_array_begin(doc, "indexes", -1, &indexes);
  bson_append_document_begin(&indexes, "0", 1, &index);
  bson_append_document(&index, "key", 3, &keys.get());
  bson_append_utf8(&index, "name", 4, name.data(), static_cast<int>(name.size()));
  // Nested builders close from the inside out: the index document first, then the array, and only
  // then is `doc` complete.
  bson_append_document_end(&indexes, &index);
  bson_append_array_end(doc, &indexes);
  // Writes still on their way into it land first (the gate). Any reply
  // the driver accepts is success, "index already exists" too.
  const mongo::WriterScope writer(mongo::Writer::create_index);
  TRY(mongo::run_command(*client, target.db, command.get()));
  return {};
}

}  // namespace

const ipc::ReplySpec<IndexTargetResult>& reply_spec(std::type_identity<IndexTargetResult>) {
  using namespace ipc::replies;
  using R = IndexTargetResult;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const ipc::ReplySpec<R> spec{
      "IndexTargetResult",
      {field("connId", &R::conn_id), field("db", &R::db), field("ok", &R::ok), field("error", &R::error)}};
  return spec;
}

IndexTargetResult json_sample(std::type_identity<IndexTargetResult>) {
  return {"c1", "shop", false, AppError("conn.notConnected")};
}

Result<std::vector<IndexTargetResult>> create_index_many(const state::AppState& state,
                                                         const std::vector<IndexTarget>& targets, std::string_view coll,
                                                         std::string_view keys, std::string_view name) {
  // Keys are parsed and converted before any target is contacted, so malformed key text fails the
  // whole call with no index created anywhere.
  query::Document parsed = TRY(query::parse_shell_object(keys));
  bson::Document key_doc = TRY(query::to_bson(parsed));
  std::vector<IndexTargetResult> results;
  results.reserve(targets.size());
  for (const IndexTarget& target : targets) {
    // The error is kept rather than returned, so later targets are still tried. With two targets
    // of which the second is not connected, the results are ok = true, then ok = false with its
    // error.
    auto created = create_on(state, target, coll, key_doc, name);
    IndexTargetResult result{target.conn_id, target.db, created.has_value(), std::nullopt};
    if (!created) result.error = std::move(created.error());
    results.push_back(std::move(result));
  }
  return results;
}

namespace {

// A target: {connId, db} or [connId, db].
const ipc::record::RecordSpec<IndexTarget>& index_target_spec() {
  namespace record = ipc::record;
  static const record::RecordSpec<IndexTarget> spec{
      "IndexTarget",
      {
          record::required("connId", &IndexTarget::conn_id, ipc::decode::text),
          record::required("db", &IndexTarget::db, ipc::decode::text),
      }};
  return spec;
}

}  // namespace

const ipc::record::RecordSpec<CreateIndexManyArgs>& record_spec(std::type_identity<CreateIndexManyArgs>) {
  namespace record = ipc::record;
  namespace decode = ipc::decode;
  static const record::RecordSpec<CreateIndexManyArgs> spec{
      "CreateIndexManyArgs",
      {
          record::required("targets", &CreateIndexManyArgs::targets,
                           decode::list_of<IndexTarget>(record::decoder(index_target_spec()))),
          record::required("coll", &CreateIndexManyArgs::coll, decode::text),
          record::required("keys", &CreateIndexManyArgs::keys, decode::text),
          record::required("name", &CreateIndexManyArgs::name, decode::text),
      }};
  return spec;
}

ipc::Answer<std::vector<IndexTargetResult>> create_index_many_command(ipc::Invocation& in,
                                                                      const CreateIndexManyArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  // Failures of single targets travel inside a successful answer; the call itself fails only when
  // the keys cannot be parsed or converted.
  return create_index_many(*state, args.targets, args.coll, args.keys, args.name);
}

}  // namespace mg::analysis
