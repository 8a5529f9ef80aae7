#include "mongo/operations.hpp"

#include <mongoc/mongoc.h>

#include <memory>
#include <optional>
#include <string>

#include "core/echo_text.hpp"
#include "mongo/collection.hpp"
#include "mongo/driver_error.hpp"
#include "mongo/write_gate.hpp"

namespace mg::mongo {

namespace {

constexpr std::size_t kMaxDatabaseNameBytes = 63;
constexpr std::size_t kMaxNamespaceBytes = 255;

AppError invalid_name(std::string_view what, std::string_view name, std::string_view rule) {
  return AppError("mongo.invalidArgument")
      .with_detail("invalid " + std::string(what) + " name " + quoted_echo(name) + ": " + std::string(rule));
}

}  // namespace

Result<std::string> database_name(std::string_view name) {
  if (name.empty()) return fail(invalid_name("database", name, "it must not be empty"));
  if (name.size() > kMaxDatabaseNameBytes) {
    return fail(invalid_name("database", name, "it must be shorter than 64 bytes"));
  }
  if (name.find('\0') != std::string_view::npos) {
    return fail(invalid_name("database", name, "it must not contain a NUL character"));
  }
  if (name != "$external" && name.find_first_of("/\\. \"$") != std::string_view::npos) {
    return fail(invalid_name("database", name, "it must not contain any of / \\ . \" $ or a space"));
  }
  return std::string(name);
}

Result<std::string> collection_name(std::string_view db, std::string_view coll) {
  if (coll.empty()) return fail(invalid_name("collection", coll, "it must not be empty"));
  if (coll.find('\0') != std::string_view::npos) {
    return fail(invalid_name("collection", coll, "it must not contain a NUL character"));
  }
  if (coll.front() == '.') return fail(invalid_name("collection", coll, "it must not start with \".\""));
  if (coll.find('$') != std::string_view::npos)
    return fail(invalid_name("collection", coll, "it must not contain \"$\""));
  if (db.size() + 1 + coll.size() > kMaxNamespaceBytes) {
    return fail(invalid_name("collection", coll, "with its database name it must be at most 255 bytes"));
  }
  return std::string(coll);
}

Result<CollectionPtr> open_collection(Lease& lease, std::string_view db, std::string_view coll) {
  const std::string db_name = TRY(database_name(db));
  const std::string coll_name = TRY(collection_name(db, coll));
  return CollectionPtr(mongoc_client_get_collection(lease.get(), db_name.c_str(), coll_name.c_str()));
}

namespace {

// libmongoc validates documents before sending (it refuses empty keys); the
// server is the one to judge what it stores, as with any other client.
const bson_t& no_validation() {
  static const bson_t* opts = BCON_NEW("validate", BCON_BOOL(false));
  return *opts;
}

int64_t int_member(const bson_t& doc, const char* key) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, &doc, key) && BSON_ITER_HOLDS_NUMBER(&it)) return bson_iter_as_int64(&it);
  return 0;
}

// The reply of a call that libmongoc reported as done, checked for failures
// it may not have flagged.
Result<bson::Document> checked_reply(bson::Document reply, WriteKind kind = WriteKind::single) {
  if (auto failure = failure_in_reply(reply.get(), kind)) return fail(std::move(*failure));
  return reply;
}

// Gives `document` an "_id" when it has none: a new ObjectId as first field,
// which is where the server would have put one. Returns the id and, when a
// new document was built, that document in `rebuilt`.
Value ensure_id(const bson_t& document, std::optional<bson::Document>& rebuilt) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, &document, "_id")) return Value::copy_of(*bson_iter_value(&it));
  bson_oid_t oid;
  bson_oid_init(&oid, nullptr);
  bson::Document with_id;
  BSON_APPEND_OID(with_id.mutable_get(), "_id", &oid);
  bson_concat(with_id.mutable_get(), &document);
  bson_value_t id{};
  id.value_type = BSON_TYPE_OID;
  bson_oid_copy(&oid, &id.value.v_oid);
  rebuilt.emplace(std::move(with_id));
  return Value::copy_of(id);
}

// Names the writer of the calling thread's next messages, unless a
// WriterScope already does (a job's, which its token goes with).
class NamedIfNone {
 public:
  explicit NamedIfNone(Writer writer) {
    if (WriterScope::current() == nullptr) scope_.emplace(writer);
  }

 private:
  std::optional<WriterScope> scope_;
};

struct DatabaseDeleter {
  void operator()(mongoc_database_t* db) const { mongoc_database_destroy(db); }
};
using DatabasePtr = std::unique_ptr<mongoc_database_t, DatabaseDeleter>;

}  // namespace

Result<bson::Document> run_command(Lease& lease, std::string_view db, const bson_t& command, const bson_t* opts) {
  const std::string db_name = TRY(database_name(db));
  bson_t raw_reply;
  bson_error_t error;
  const bool ok =
      mongoc_client_command_with_opts(lease.get(), db_name.c_str(), &command, nullptr, opts, &raw_reply, &error);
  bson::Document reply = bson::Document::steal(&raw_reply);
  if (!ok) return fail(app_error_from_driver(error, &reply.get()));
  // A reply of a plain command may carry write errors as data (an "insert"
  // typed by the user); only a failed "ok" or a write-concern error is a
  // failure of the command itself.
  bson_iter_t it;
  if (bson_iter_init_find(&it, &reply.get(), "ok") && !bson_iter_as_bool(&it)) {
    return fail(*failure_in_reply(reply.get()));
  }
  if (bson_iter_init_find(&it, &reply.get(), "writeConcernError")) {
    if (auto failure = failure_in_reply(reply.get())) return fail(std::move(*failure));
  }
  return reply;
}

Result<bson::Document> run_command(Client& client, std::string_view db, const bson_t& command, const bson_t* opts) {
  Lease lease = TRY(client.lease());
  return run_command(lease, db, command, opts);
}

Result<Value> insert_one(Lease& lease, std::string_view db, std::string_view coll, const bson_t& document) {
  CollectionPtr collection = TRY(open_collection(lease, db, coll));
  std::optional<bson::Document> rebuilt;
  Value id = ensure_id(document, rebuilt);
  bson_t raw_reply;
  bson_error_t error;
  const bool ok = mongoc_collection_insert_one(collection.get(), rebuilt ? &rebuilt->get() : &document,
                                               &no_validation(), &raw_reply, &error);
  bson::Document reply = bson::Document::steal(&raw_reply);
  if (!ok) return fail(app_error_from_driver(error, &reply.get()));
  TRY(checked_reply(std::move(reply)));
  return id;
}

AppError empty_insert_error() { return AppError("mongo.invalidArgument").with_detail("Cannot do an empty bulk write"); }

Result<std::vector<Value>> insert_many(Lease& lease, std::string_view db, std::string_view coll,
                                       std::span<const bson_t* const> documents) {
  // libmongoc asserts on an empty list (its array pointer is null) and ends
  // the process; refuse it as the driver refuses an empty bulk write.
  if (documents.empty()) return fail(empty_insert_error());
  CollectionPtr collection = TRY(open_collection(lease, db, coll));
  std::vector<Value> ids;
  std::vector<std::optional<bson::Document>> rebuilt(documents.size());
  std::vector<const bson_t*> to_send;
  ids.reserve(documents.size());
  to_send.reserve(documents.size());
  for (size_t i = 0; i < documents.size(); ++i) {
    ids.push_back(ensure_id(*documents[i], rebuilt[i]));
    to_send.push_back(rebuilt[i] ? &rebuilt[i]->get() : documents[i]);
  }
  bson_t raw_reply;
  bson_error_t error;
  const bool ok = mongoc_collection_insert_many(collection.get(), to_send.data(), to_send.size(), &no_validation(),
                                                &raw_reply, &error);
  bson::Document reply = bson::Document::steal(&raw_reply);
  if (!ok) return fail(app_error_from_insert_many(error, &reply.get()));
  TRY(checked_reply(std::move(reply), WriteKind::insert_many));
  return ids;
}

Status check_replacement(const bson_t& replacement) {
  // The update command carries the replacement inside a statement and may
  // be up to the message size: the document's own limit is checked here,
  // as an insert's is, before anything is sent.
  if (replacement.len > kMaxDocumentBytes) {
    return fail(AppError("mongo").with_detail("Document is too large for the cluster. Document is " +
                                              std::to_string(replacement.len) + " bytes, max is " +
                                              std::to_string(kMaxDocumentBytes) + "."));
  }
  // A server reads a replacement whose first key is an operator as an
  // update: the document would be modified instead of replaced. A "$" key
  // further on is an operator the replacement cannot carry either.
  bson_iter_t it;
  if (!bson_iter_init(&it, &replacement)) {
    return fail(AppError("mongo.invalidArgument").with_detail("the replacement document is corrupt"));
  }
  while (bson_iter_next(&it)) {
    if (bson_iter_key(&it)[0] != '$') continue;
    return fail(AppError("mongo.invalidArgument")
                    .with_detail(std::string("replacement document must not contain update operators, found '") +
                                 bson_iter_key(&it) + "'"));
  }
  return {};
}

Result<UpdateResult> replace_one(Lease& lease, std::string_view db, std::string_view coll, const bson_t& filter,
                                 bson::Document replacement) {
  TRY(check_replacement(replacement.get()));
  CollectionPtr collection = TRY(open_collection(lease, db, coll));
  const NamedIfNone named(Writer::replace_document);
  // The update command is built here rather than by the driver's replace,
  // which copies the replacement twice more while the caller still holds
  // it: the replacement is written into the command once and let go, so a
  // large document is held at most twice (the command and the copy the
  // driver sends).
  const bson_t& document = replacement.get();
  bson::Document command =
      bson::Document::steal(bson_sized_new(static_cast<std::size_t>(document.len) + filter.len + 128));
  bson_t* cmd = command.mutable_get();
  bson_t updates;
  bson_t statement;
  const bool built =
      BSON_APPEND_UTF8(cmd, "update", mongoc_collection_get_name(collection.get())) &&
      BSON_APPEND_ARRAY_BEGIN(cmd, "updates", &updates) && BSON_APPEND_DOCUMENT_BEGIN(&updates, "0", &statement) &&
      BSON_APPEND_DOCUMENT(&statement, "q", &filter) && BSON_APPEND_DOCUMENT(&statement, "u", &document) &&
      BSON_APPEND_BOOL(&statement, "upsert", false) && BSON_APPEND_BOOL(&statement, "multi", false) &&
      bson_append_document_end(&updates, &statement) && bson_append_array_end(cmd, &updates) &&
      BSON_APPEND_BOOL(cmd, "ordered", true);
  replacement = bson::Document();
  if (!built) return fail(AppError("mongo.invalidArgument").with_detail("the replacement document is too large"));
  bson_t raw_reply;
  bson_error_t error;
  const bool ok = mongoc_collection_write_command_with_opts(collection.get(), cmd, nullptr, &raw_reply, &error);
  command = bson::Document();
  bson::Document reply = bson::Document::steal(&raw_reply);
  if (!ok) return fail(app_error_from_driver(error, &reply.get()));
  reply = TRY(checked_reply(std::move(reply)));
  return UpdateResult{int_member(reply.get(), "n"), int_member(reply.get(), "nModified")};
}

Result<UpdateResult> update_many(Lease& lease, std::string_view db, std::string_view coll, const bson_t& filter,
                                 const bson_t& update, const bson_t* opts) {
  CollectionPtr collection = TRY(open_collection(lease, db, coll));
  bson_t raw_reply;
  bson_error_t error;
  const bool ok = mongoc_collection_update_many(collection.get(), &filter, &update, opts, &raw_reply, &error);
  bson::Document reply = bson::Document::steal(&raw_reply);
  if (!ok) return fail(app_error_from_driver(error, &reply.get()));
  reply = TRY(checked_reply(std::move(reply)));
  return UpdateResult{int_member(reply.get(), "matchedCount"), int_member(reply.get(), "modifiedCount")};
}

namespace {

using DeleteFn = bool (*)(mongoc_collection_t*, const bson_t*, const bson_t*, bson_t*, bson_error_t*);

Result<int64_t> run_delete(DeleteFn fn, Writer writer, Lease& lease, std::string_view db, std::string_view coll,
                           const bson_t& filter) {
  CollectionPtr collection = TRY(open_collection(lease, db, coll));
  const NamedIfNone named(writer);
  bson_t raw_reply;
  bson_error_t error;
  const bool ok = fn(collection.get(), &filter, nullptr, &raw_reply, &error);
  bson::Document reply = bson::Document::steal(&raw_reply);
  if (!ok) return fail(app_error_from_driver(error, &reply.get()));
  reply = TRY(checked_reply(std::move(reply)));
  return int_member(reply.get(), "deletedCount");
}

}  // namespace

Result<int64_t> delete_one(Lease& lease, std::string_view db, std::string_view coll, const bson_t& filter) {
  return run_delete(mongoc_collection_delete_one, Writer::delete_document, lease, db, coll, filter);
}

Result<int64_t> delete_many(Lease& lease, std::string_view db, std::string_view coll, const bson_t& filter) {
  return run_delete(mongoc_collection_delete_many, Writer::delete_many, lease, db, coll, filter);
}

Result<bson::Document> write_command(Lease& lease, std::string_view db, const bson_t& command) {
  const std::string db_name = TRY(database_name(db));
  DatabasePtr database(mongoc_client_get_database(lease.get(), db_name.c_str()));
  bson_t raw_reply;
  bson_error_t error;
  const bool ok = mongoc_database_write_command_with_opts(database.get(), &command, nullptr, &raw_reply, &error);
  bson::Document reply = bson::Document::steal(&raw_reply);
  if (!ok) return fail(app_error_from_driver(error, &reply.get()));
  // The driver reports a reply with write errors, or a write-concern error
  // it did not flag, as done; neither may pass as success.
  if (auto failure = failure_in_reply(reply.get())) return fail(std::move(*failure));
  return reply;
}

Result<bson::Document> collection_read_command(Lease& lease, std::string_view db, std::string_view coll,
                                               const bson_t& command) {
  CollectionPtr collection = TRY(open_collection(lease, db, coll));
  bson_t raw_reply;
  bson_error_t error;
  const bool ok =
      mongoc_collection_read_command_with_opts(collection.get(), &command, nullptr, nullptr, &raw_reply, &error);
  bson::Document reply = bson::Document::steal(&raw_reply);
  if (!ok) return fail(app_error_from_driver(error, &reply.get()));
  return reply;
}

Result<InsertReply> insert_documents(Lease& lease, std::string_view db, std::string_view coll,
                                     std::span<const bson_t* const> documents, bool ordered) {
  if (documents.empty()) return fail(empty_insert_error());
  CollectionPtr collection = TRY(open_collection(lease, db, coll));
  bson_t opts = BSON_INITIALIZER;
  BSON_APPEND_BOOL(&opts, "ordered", ordered);
  BSON_APPEND_BOOL(&opts, "validate", false);
  InsertReply out;
  bson_t raw_reply;
  out.ok = mongoc_collection_insert_many(collection.get(), const_cast<const bson_t**>(documents.data()),
                                         documents.size(), &opts, &raw_reply, &out.error);
  bson_destroy(&opts);
  out.reply = bson::Document::steal(&raw_reply);
  return out;
}

Result<int64_t> count_documents(Lease& lease, std::string_view db, std::string_view coll, const bson_t& filter,
                                const bson_t* opts) {
  CollectionPtr collection = TRY(open_collection(lease, db, coll));
  bson_t raw_reply;
  bson_error_t error;
  const int64_t count = mongoc_collection_count_documents(collection.get(), &filter, opts, nullptr, &raw_reply, &error);
  bson::Document reply = bson::Document::steal(&raw_reply);
  if (count < 0) return fail(app_error_from_driver(error, &reply.get()));
  return count;
}

Result<int64_t> estimated_document_count(Lease& lease, std::string_view db, std::string_view coll, const bson_t* opts) {
  CollectionPtr collection = TRY(open_collection(lease, db, coll));
  bson_t raw_reply;
  bson_error_t error;
  const int64_t count = mongoc_collection_estimated_document_count(collection.get(), opts, nullptr, &raw_reply, &error);
  bson::Document reply = bson::Document::steal(&raw_reply);
  if (count < 0) return fail(app_error_from_driver(error, &reply.get()));
  return count;
}

}  // namespace mg::mongo
