/*
 * Lists the databases of a connection and the collections of a database as records for the
 * interface. Databases are read in two ways: a strict reader refuses the full reply if one entry
 * is incomplete, and a lenient one takes only the names from a second, narrower request.
 * list_databases tries the first and falls back to the second over the same lease. Collections
 * come as one specification each, reduced to name, kind, read-only flag and a fixed selection of
 * options, and are then sorted by name.
 */
#include "data/listing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "bson/extended_json.hpp"
#include "core/numeric.hpp"
#include "data/handlers.hpp"
#include "mongo/driver_error.hpp"
#include "mongo/listings.hpp"
#include "mongo/names.hpp"
#include "mongo/operations.hpp"

namespace mg::data {
namespace {

using Json = mg::Json;

// The options passed on to the interface; others are dropped. Their order here is also their order
// in the result. The array size must match the number of names: with too few, the rest would be
// null pointers handed to the lookup in collection_info_from_spec.
constexpr std::array<const char*, 16> kCollectionOptions = {"capped",
                                                            "size",
                                                            "max",
                                                            "storageEngine",
                                                            "validator",
                                                            "validationLevel",
                                                            "validationAction",
                                                            "viewOn",
                                                            "pipeline",
                                                            "collation",
                                                            "indexOptionDefaults",
                                                            "timeseries",
                                                            "expireAfterSeconds",
                                                            "changeStreamPreAndPostImages",
                                                            "clusteredIndex",
                                                            "comment"};

// Returns a copy, so the text stays valid after the iterator moves on or the reply is freed. The
// length comes from BSON, which keeps a zero byte inside the text from cutting it short.
std::optional<std::string> utf8_of(const bson_iter_t& it) {
  if (!BSON_ITER_HOLDS_UTF8(&it)) return std::nullopt;
  uint32_t length = 0;
  const char* text = bson_iter_utf8(&it, &length);
  return std::string(text, length);
}

// Accepts a size in any of three number types, provided it is whole and not negative: 8192 and
// 8192.0 both give 8192, while -1, 0.5 and a text give nothing.
std::optional<std::uint64_t> whole_size(const bson_iter_t& it) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_INT32:
      if (bson_iter_int32(&it) >= 0) return static_cast<std::uint64_t>(bson_iter_int32(&it));
      return std::nullopt;
    case BSON_TYPE_INT64:
      if (bson_iter_int64(&it) >= 0) return static_cast<std::uint64_t>(bson_iter_int64(&it));
      return std::nullopt;
    case BSON_TYPE_DOUBLE: {
      const double d = bson_iter_double(&it);
      // The negated comparison also catches NaN, which a plain d < 0 would let through. The upper
      // bound, which infinity fails too, has to come before the cast, since converting a double
      // outside the target range is undefined.
      if (!(d >= 0) || d >= kTwoPow64 || std::trunc(d) != d) return std::nullopt;
      return static_cast<std::uint64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

// The documents of the reply's "databases" array; false when it is missing.
template <class Fn>
bool each_database(const bson_t& reply, Fn&& fn) {
  bson_iter_t it;
  bson_iter_t entries;
  if (!bson_iter_init_find(&it, &reply, "databases") || !BSON_ITER_HOLDS_ARRAY(&it) ||
      !bson_iter_recurse(&it, &entries)) {
    return false;
  }
  while (bson_iter_next(&entries)) {
    // A false from the callback ends the walk and looks to the caller like a missing array;
    // databases_from_reply tells the two apart by its fault text.
    if (!fn(entries)) return false;
  }
  return true;
}

// Compares bytes and not letters by locale, so "Zoo" comes before "apple" and the order is the
// same on every machine.
bool by_name_bytes(const auto& a, const auto& b) { return a.name < b.name; }

bson::Document listing_command(bool name_only) {
  bson::Document command;
  bson_t* out = command.mutable_get();
  // This has to be the first element, because the server reads the command's name from there.
  BSON_APPEND_INT32(out, "listDatabases", 1);
  BSON_APPEND_BOOL(out, "nameOnly", name_only);
  // Limits the answer to databases the user has rights on. A reply of names only carries no sizes,
  // which is why it needs database_names_from_reply and not the strict reader.
  if (name_only) BSON_APPEND_BOOL(out, "authorizedDatabases", true);
  return command;
}

}  // namespace

// One bad entry fails the whole list, so a caller never gets a listing with silent gaps. Fields
// other than the three that are needed are ignored, and their order does not matter.
Result<std::vector<DatabaseInfo>> databases_from_reply(const bson_t& reply) {
  std::vector<DatabaseInfo> out;
  std::string fault;
  const bool read = each_database(reply, [&](const bson_iter_t& entry) {
    bson_iter_t fields;
    if (!BSON_ITER_HOLDS_DOCUMENT(&entry) || !bson_iter_recurse(&entry, &fields)) {
      fault = "an entry is not a document";
      return false;
    }
    DatabaseInfo info;
    bool has_name = false;
    bool has_size = false;
    bool has_empty = false;
    while (bson_iter_next(&fields)) {
      const char* key = bson_iter_key(&fields);
      if (std::strcmp(key, "name") == 0) {
        auto name = utf8_of(fields);
        // An unreadable value leaves the loop before its flag is set, so the check after the loop
        // refuses the entry. The two breaks below work the same way.
        if (!name) break;
        info.name = std::move(*name);
        has_name = true;
      } else if (std::strcmp(key, "sizeOnDisk") == 0) {
        auto size = whole_size(fields);
        if (!size) break;
        info.size_on_disk = *size;
        has_size = true;
      } else if (std::strcmp(key, "empty") == 0) {
        if (!BSON_ITER_HOLDS_BOOL(&fields)) break;
        info.empty = bson_iter_bool(&fields);
        has_empty = true;
      }
    }
    if (!has_name || !has_size || !has_empty) {
      fault = "an entry lacks a readable name, sizeOnDisk or empty";
      return false;
    }
    out.push_back(std::move(info));
    return true;
  });
  // Each refusal inside the callback sets the fault first, so an empty one means that the array
  // itself was missing or not an array.
  if (!read) return fail(other_error(fault.empty() ? "the reply holds no list of databases" : fault));
  // The comparison has auto parameters and is therefore a template, so its types must be named
  // before it can be passed as a function.
  std::stable_sort(out.begin(), out.end(), by_name_bytes<DatabaseInfo, DatabaseInfo>);
  return out;
}

// Entries without a readable name are skipped, a reply without the array gives an empty list, and
// the order of the reply is kept. The size 0 and the false for empty are fillers, not
// measurements.
std::vector<DatabaseInfo> database_names_from_reply(const bson_t& reply) {
  std::vector<DatabaseInfo> out;
  each_database(reply, [&](const bson_iter_t& entry) {
    bson_iter_t name;
    if (BSON_ITER_HOLDS_DOCUMENT(&entry) && bson_iter_recurse(&entry, &name) && bson_iter_find(&name, "name")) {
      if (auto text = utf8_of(name)) out.push_back(DatabaseInfo{std::move(*text), 0, false});
    }
    return true;
  });
  return out;
}

// Never fails: a name that cannot be read becomes the empty text, and a missing or unreadable type
// becomes "collection".
CollectionInfo collection_info_from_spec(const bson_t& spec) {
  CollectionInfo info;
  info.kind = "collection";
  bson_iter_t it;
  if (bson_iter_init_find(&it, &spec, "name")) info.name = utf8_of(it).value_or("");
  if (bson_iter_init_find(&it, &spec, "type")) info.kind = utf8_of(it).value_or("collection");
  bson_iter_t flag;
  if (bson_iter_init_find(&it, &spec, "info") && BSON_ITER_HOLDS_DOCUMENT(&it) && bson_iter_recurse(&it, &flag) &&
      bson_iter_find(&flag, "readOnly") && BSON_ITER_HOLDS_BOOL(&flag)) {
    info.read_only = bson_iter_bool(&flag);
  }
  // Absent options and unusable ones are kept apart: none at all gives an empty object, something
  // that is not a document gives null.
  if (!bson_iter_init_find(&it, &spec, "options")) {
    info.options = Json::object();
    return info;
  }
  if (!BSON_ITER_HOLDS_DOCUMENT(&it)) {
    info.options = nullptr;
    return info;
  }
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  bson_iter_document(&it, &length, &data);
  bson_t options;
  // This only wraps the bytes of the specification without copying them, so the wrapper must not
  // outlive it and needs no destroy call.
  if (!bson_init_static(&options, data, length)) {
    info.options = nullptr;
    return info;
  }
  bson::Document kept;
  // Walking the fixed list and not the document does both the filtering and the ordering:
  // {comment: "x", other: 1, capped: true} becomes {capped: true, comment: "x"}.
  for (const char* key : kCollectionOptions) {
    bson_iter_t option;
    if (bson_iter_init_find(&option, &options, key)) {
      bson_append_iter(kept.mutable_get(), key, -1, &option);
    }
  }
  info.options = bson::to_json(kept.get(), bson::JsonMode::relaxed);
  return info;
}

Result<std::vector<DatabaseInfo>> list_databases(const state::AppState& state, std::string_view conn_id) {
  std::shared_ptr<mongo::Client> client = TRY(state::client_by_conn_id(state, conn_id));
  mongo::Lease lease = TRY(client->lease());
  // A refused command and a reply that the strict reader rejects both fall through to the second
  // request. The first error is dropped; if the second request fails too, its error is the one
  // returned. Both go to "admin", the database where listDatabases must be run.
  if (auto reply = mongo::run_command(lease, "admin", listing_command(false).get())) {
    if (auto listed = databases_from_reply(reply->get())) return listed;
  }
  // Users without the right to list every database still see the ones they
  // may use.
  bson::Document reply = TRY(mongo::run_command(lease, "admin", listing_command(true).get()));
  return database_names_from_reply(reply.get());
}

Result<std::vector<CollectionInfo>> list_collections(const state::AppState& state, std::string_view conn_id,
                                                     std::string_view db,
                                                     std::optional<std::chrono::milliseconds> max_time) {
  std::shared_ptr<mongo::Client> client = TRY(state::client_by_conn_id(state, conn_id));
  // The name is checked before a lease is taken, so a bad one costs no connection.
  const std::string db_name = TRY(mongo::database_name(db));
  mongo::Lease lease = TRY(client->lease());
  bson::Document opts;
  // With names only, the server would leave out the options and the read-only flag that
  // collection_info_from_spec reads.
  BSON_APPEND_BOOL(opts.mutable_get(), "nameOnly", false);
  // Without a limit the field is left out altogether, so no time limit is requested.
  if (max_time) BSON_APPEND_INT64(opts.mutable_get(), "maxTimeMS", max_time->count());
  std::vector<CollectionInfo> out;
  for (const bson::Document& spec : TRY(mongo::list_collection_specs(lease, db_name, &opts.get()))) {
    out.push_back(collection_info_from_spec(spec.get()));
  }
  // Sorting happens after all specifications are converted; the stable sort keeps entries of equal
  // name in the order received.
  std::stable_sort(out.begin(), out.end(), by_name_bytes<CollectionInfo, CollectionInfo>);
  return out;
}

const ipc::ReplySpec<DatabaseInfo>& reply_spec(std::type_identity<DatabaseInfo>) {
  using namespace ipc::replies;
  using D = DatabaseInfo;
  static const ipc::ReplySpec<D> spec{
      "DatabaseInfo", {field("name", &D::name), field("sizeOnDisk", &D::size_on_disk), field("empty", &D::empty)}};
  return spec;
}

DatabaseInfo json_sample(std::type_identity<DatabaseInfo>) { return {"shop", 8192, false}; }

// The kind is declared as one of three texts, while collection_info_from_spec copies the server's
// type unchecked against them, so a further type would have to be added here as well.
const ipc::ReplySpec<CollectionInfo>& reply_spec(std::type_identity<CollectionInfo>) {
  using namespace ipc::replies;
  using ipc::shape::json, ipc::shape::map, ipc::shape::nullable, ipc::shape::texts;
  using C = CollectionInfo;
  static const ipc::ReplySpec<C> spec{
      "CollectionInfo",
      {field("name", &C::name), field("kind", &C::kind, texts({"collection", "view", "timeseries"})),
       field("readOnly", &C::read_only),
       field("options", &C::options, nullable(map(json())), "Null when the entry's options are not a document.")}};
  return spec;
}

CollectionInfo json_sample(std::type_identity<CollectionInfo>) {
  return {"orders", "collection", false, Json::object()};
}

// Command handlers (rows in data/commands.cpp) and the argument records of
// the plain targets.

using ipc::Answer;
using ipc::Invocation;

// No fields are passed here or in the two records below: what target_spec supplies for the type
// itself is the whole record.
const ipc::record::RecordSpec<ListDatabasesArgs>& record_spec(std::type_identity<ListDatabasesArgs>) {
  static const auto spec = target_spec<ListDatabasesArgs>("ListDatabasesArgs");
  return spec;
}

const ipc::record::RecordSpec<DatabaseTargetArgs>& record_spec(std::type_identity<DatabaseTargetArgs>) {
  static const auto spec = target_spec<DatabaseTargetArgs>("DatabaseTargetArgs");
  return spec;
}

const ipc::record::RecordSpec<CollectionTargetArgs>& record_spec(std::type_identity<CollectionTargetArgs>) {
  static const auto spec = target_spec<CollectionTargetArgs>("CollectionTargetArgs");
  return spec;
}

Answer<std::vector<DatabaseInfo>> list_databases_command(Invocation& in, const ListDatabasesArgs& args) {
  auto state = ARG(app_state(in));
  return list_databases(*state, args.conn_id);
}

// No time limit is passed, so the default in the declaration of list_collections applies.
Answer<std::vector<CollectionInfo>> list_collections_command(Invocation& in, const DatabaseTargetArgs& args) {
  auto state = ARG(app_state(in));
  return list_collections(*state, args.conn_id, args.db);
}

}  // namespace mg::data
