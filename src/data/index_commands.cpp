/*
 * Carries out the index commands of one collection, from the decoded arguments to the server's
 * reply. The handlers at the end fetch the application state and hand their arguments to the
 * functions above them. Listing runs listIndexes first, then two aggregations whose figures are
 * keyed by index name, and joins the three for each specification. Creating parses shell text into
 * query documents, which stay in that form until the whole command is converted to BSON. Creating
 * and dropping each hold a WriterScope while their command runs.
 */
#include "data/index_commands.hpp"

#include <bson/bson.h>

#include <type_traits>

#include "bson/elements.hpp"
#include "data/handlers.hpp"
#include "data/reply_numbers.hpp"
#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"
#include "mongo/write_gate.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"

namespace mg::data {

namespace {

// The length is passed explicitly, so the text needs no terminating zero; the key does, because -1
// makes libbson measure it.
void append_text(bson::Document& doc, const char* key, std::string_view text) {
  bson_append_utf8(doc.mutable_get(), key, -1, text.data(), static_cast<int>(text.size()));
}

// Sizes from the first $collStats document; any failure leaves them empty.
IndexSizeMap read_index_sizes(const state::CollectionHandle& handle) {
  // The cursor takes this lease over, so each statistics helper leases for itself instead of
  // sharing one with its caller.
  auto lease = handle.client->lease();
  if (!lease) return {};
  bson::Document command;
  BCON_APPEND(command.mutable_get(), "pipeline", "[", "{", "$collStats", "{", "storageStats", "{", "}", "}", "}", "]");
  auto cursor = mongo::Cursor::aggregate(std::move(*lease), handle.db, handle.coll, command.get());
  if (!cursor) return {};
  auto first = cursor->next();
  // A failed read and a cursor without documents are separate cases, and both end in an empty map.
  if (!first || *first == nullptr) return {};
  // The map holds its own copies of names and numbers, so nothing in it points into the cursor's
  // document once the cursor is gone.
  return index_sizes_from_coll_stats(bson::DocumentView(**first));
}

// Usage from every $indexStats document; any failure leaves it empty.
IndexUsageMap read_index_usage(const state::CollectionHandle& handle) {
  auto lease = handle.client->lease();
  if (!lease) return {};
  bson::Document command;
  BCON_APPEND(command.mutable_get(), "pipeline", "[", "{", "$indexStats", "{", "}", "}", "]");
  auto cursor = mongo::Cursor::aggregate(std::move(*lease), handle.db, handle.coll, command.get());
  if (!cursor) return {};
  auto docs = cursor->collect();
  // An error part of the way through discards the documents already read: the usage is complete or
  // empty, not partial.
  if (!docs) return {};
  IndexUsageMap usage;
  for (const bson::Document& doc : *docs) add_index_usage(usage, bson::DocumentView(doc.get()));
  return usage;
}

}  // namespace

// The returned views borrow the bytes of the reply, so the reply must outlive them; list_indexes
// keeps it in a local variable until its records are built.
std::vector<bson::DocumentView> index_specs_from_reply(bson::DocumentView reply) {
  std::vector<bson::DocumentView> specs;
  auto cursor = document_member(reply, "cursor");
  if (!cursor) return specs;
  auto batch = bson::find(*cursor, "firstBatch");
  if (!batch || !BSON_ITER_HOLDS_ARRAY(&*batch)) return specs;
  auto elements = bson::child_of(*batch);
  if (!elements) return specs;
  for (const bson_iter_t& it : bson::elements(*elements)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&it)) continue;
    if (auto spec = bson::child_of(it)) specs.push_back(*spec);
  }
  return specs;
}

Result<std::vector<IndexInfo>> list_indexes(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                            std::string_view coll) {
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  bson::Document command;
  append_text(command, "listIndexes", handle.coll);
  // Only the first batch is read: the listing is for display, and a later
  // batch would need a cursor kept open across the statistics requests.
  bson::Document reply = TRY(mongo::run_command(*handle.client, handle.db, command.get()));
  // An empty map makes the lookups in build_index_info miss, so size stays null and is not
  // mistaken for a measured zero. The usage below behaves the same way.
  const IndexSizeMap sizes = read_index_sizes(handle);
  const IndexUsageMap usage = read_index_usage(handle);
  std::vector<IndexInfo> out;
  for (bson::DocumentView spec : index_specs_from_reply(bson::DocumentView(reply.get()))) {
    out.push_back(build_index_info(spec, sizes, usage));
  }
  return out;
}

// The two counts decide when both can be read, and the note is then ignored. With 2 before and 2
// after the result is true, with 2 and 3 it is false; if either count is absent, the note's
// wording decides.
bool indexes_already_existed(bson::DocumentView reply) {
  const std::optional<double> before = number_member(reply, "numIndexesBefore");
  const std::optional<double> after = number_member(reply, "numIndexesAfter");
  if (before && after) return *before == *after;
  auto note = bson::find(reply, "note");
  if (!note || !BSON_ITER_HOLDS_UTF8(&*note)) return false;
  // Only part of the sentence is searched for, so "all indexes already exist" matches as well as
  // other wordings around the same two words.
  return std::string_view(bson_iter_utf8(&*note, nullptr)).find("already exist") != std::string_view::npos;
}

Result<std::string> create_index(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                 std::string_view coll, std::string_view keys,
                                 std::optional<std::string_view> options) {
  query::Document key_doc = TRY(query::parse_shell_object(keys));
  query::Document option_doc = TRY(query::parse_shell_object(options.value_or(std::string_view())));
  // The specification always has a name after this step: keys {a: 1} without further options give
  // {key: {a: 1}, name: "a_1"}.
  query::Document spec = TRY(build_index_spec(key_doc, option_doc));
  std::string name;
  // The name is copied out here because the specification is moved into the command below. Only a
  // name of another kind than text leaves it empty.
  if (const query::Value* given = spec.find("name"); given != nullptr && given->is(query::Kind::String)) {
    name = given->as_string();
  }
  query::Document command;
  // The server takes the first key of a document as the command's name, so this append must stay
  // ahead of "indexes".
  command.append("createIndexes", query::Value::string(std::string(coll)));
  command.append("indexes", query::Value::array({query::Value::document(std::move(spec))}));
  bson::Document bson = TRY(query::to_bson(command));
  // The connection is looked up only after parsing and conversion, so bad input is reported even
  // when the connection is gone.
  auto client = TRY(state::client_by_conn_id(state, conn_id));
  // Writes still on their way into it land first (the gate): an index
  // built meanwhile could refuse some of them.
  const mongo::WriterScope writer(mongo::Writer::create_index);
  TRY(mongo::run_command(*client, db, *bson));
  return name;
}

Status drop_index(const state::AppState& state, std::string_view conn_id, std::string_view db, std::string_view coll,
                  std::string_view name) {
  // The lookup precedes the check of the name, so a failed lookup is the error returned even for
  // "*".
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  if (name == "*") {
    return fail(AppError("mongo.invalidArgument").with_detail("\"*\" names every index, not one; nothing was dropped"));
  }
  bson::Document command;
  append_text(command, "dropIndexes", handle.coll);
  append_text(command, "index", name);
  // The scope is entered before the lease is taken, so no lease is held while entering the gate,
  // and at the end the lease is destroyed first.
  const mongo::WriterScope writer(mongo::Writer::drop_index);
  mongo::Lease lease = TRY(handle.client->lease());
  TRY(mongo::write_command(lease, handle.db, command.get()));
  return {};
}

// Sends collMod with an index document of the name and the flag; false makes a hidden index
// visible again. The reply is dropped, and only success or the error is passed on.
Status set_index_hidden(const state::AppState& state, std::string_view conn_id, std::string_view db,
                        std::string_view coll, std::string_view name, bool hidden) {
  auto client = TRY(state::client_by_conn_id(state, conn_id));
  bson::Document index;
  append_text(index, "name", name);
  BSON_APPEND_BOOL(index.mutable_get(), "hidden", hidden);
  bson::Document command;
  append_text(command, "collMod", coll);
  // The append copies the bytes of the index document, so it must be complete by now: a field
  // added to it later would not reach the command.
  BSON_APPEND_DOCUMENT(command.mutable_get(), "index", &index.get());
  TRY(mongo::run_command(*client, db, command.get()));
  return {};
}

// Command handlers (rows in data/commands.cpp) and their argument records.

namespace record = ipc::record;
namespace decode = ipc::decode;
using ipc::Answer;
using ipc::Invocation;

// The static is built on the first call and lives until the program ends, so returning a reference
// is sound. Only the fields particular to this command are listed; target_spec is common to all
// the argument records.
const record::RecordSpec<CreateIndexArgs>& record_spec(std::type_identity<CreateIndexArgs>) {
  static const auto spec = target_spec<CreateIndexArgs>(
      "CreateIndexArgs", {record::required("keys", &CreateIndexArgs::keys, decode::text),
                          record::optional("options", &CreateIndexArgs::options, decode::text)});
  return spec;
}

const record::RecordSpec<DropIndexArgs>& record_spec(std::type_identity<DropIndexArgs>) {
  static const auto spec =
      target_spec<DropIndexArgs>("DropIndexArgs", {record::required("name", &DropIndexArgs::name, decode::text)});
  return spec;
}

// The flag is required, so a request has to say which way to switch and cannot hide or show an
// index by omission.
const record::RecordSpec<SetIndexHiddenArgs>& record_spec(std::type_identity<SetIndexHiddenArgs>) {
  static const auto spec = target_spec<SetIndexHiddenArgs>(
      "SetIndexHiddenArgs", {record::required("name", &SetIndexHiddenArgs::name, decode::text),
                             record::required("hidden", &SetIndexHiddenArgs::hidden, decode::boolean)});
  return spec;
}

// Listing needs no record of its own: connection, database and collection are all that
// list_indexes takes.
Answer<std::vector<IndexInfo>> list_indexes_command(Invocation& in, const CollectionTargetArgs& args) {
  auto state = ARG(app_state(in));
  return list_indexes(*state, args.conn_id, args.db, args.coll);
}

Answer<std::string> create_index_command(Invocation& in, const CreateIndexArgs& args) {
  auto state = ARG(app_state(in));
  return create_index(*state, args.conn_id, args.db, args.coll, args.keys, view_of(args.options));
}

Answer<void> drop_index_command(Invocation& in, const DropIndexArgs& args) {
  auto state = ARG(app_state(in));
  return drop_index(*state, args.conn_id, args.db, args.coll, args.name);
}

Answer<void> set_index_hidden_command(Invocation& in, const SetIndexHiddenArgs& args) {
  auto state = ARG(app_state(in));
  return set_index_hidden(*state, args.conn_id, args.db, args.coll, args.name, args.hidden);
}

}  // namespace mg::data
