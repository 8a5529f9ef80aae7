#include "data/documents.hpp"

#include <bson/bson.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

#include "bson/extended_json.hpp"
#include "bson/value.hpp"
#include "core/clock.hpp"
#include "data/collation.hpp"
#include "data/handlers.hpp"
#include "ipc/json_text.hpp"
#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"
#include "mongo/write_gate.hpp"
#include "query/find_query.hpp"
#include "query/shell_syntax.hpp"
#include "query/text_to_bson.hpp"
#include "query/to_bson.hpp"

namespace mg::data {
namespace {

using Json = mg::Json;

std::int64_t time_limit_ms(std::optional<std::uint64_t> max_time_ms) {
  if (!max_time_ms || *max_time_ms == 0) return query::kDefaultMaxTime.count();
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(*max_time_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

Status append_document(bson_t* out, const char* key, const query::Document& doc) {
  bson_t child;
  bson_append_document_begin(out, key, -1, &child);
  Status appended = query::append_members(doc, &child);
  bson_append_document_end(out, &child);
  return appended;
}

// The driver's find options for a prepared query.
Result<bson::Document> find_options(const query::PreparedFind& prepared) {
  bson::Document opts;
  bson_t* out = opts.mutable_get();
  BSON_APPEND_INT64(out, "limit", prepared.limit.value_or(kDefaultFindLimit));
  BSON_APPEND_INT64(out, "skip", prepared.server_skip().value_or(0));
  BSON_APPEND_INT64(out, "maxTimeMS", prepared.max_time.count());
  if (prepared.projection) TRY(append_document(out, "projection", *prepared.projection));
  if (prepared.sort) TRY(append_document(out, "sort", *prepared.sort));
  if (prepared.collation) {
    query::Document collation = TRY(collation_options(*prepared.collation));
    TRY(append_document(out, "collation", collation));
  }
  if (auto hint = query::find_hint(prepared)) TRY(query::append_value("hint", *hint, out));
  return opts;
}

Result<bson::Value> id_from_json(const Json& id) { return bson::value_from_json(id); }

bool equal_values(const bson_value_t& a, const bson_value_t& b);

// Field by field for documents (a field's position does not matter),
// element by element for arrays.
bool equal_containers(const bson_value_t& a, const bson_value_t& b, bool ordered) {
  bson_t doc_a;
  bson_t doc_b;
  if (!bson_init_static(&doc_a, a.value.v_doc.data, a.value.v_doc.data_len) ||
      !bson_init_static(&doc_b, b.value.v_doc.data, b.value.v_doc.data_len)) {
    return false;
  }
  if (bson_count_keys(&doc_a) != bson_count_keys(&doc_b)) return false;
  bson_iter_t it_a;
  bson_iter_t it_b;
  if (!bson_iter_init(&it_a, &doc_a) || !bson_iter_init(&it_b, &doc_b)) return false;
  while (bson_iter_next(&it_a)) {
    if (ordered) {
      if (!bson_iter_next(&it_b)) return false;
    } else {
      bson_iter_t found;
      if (!bson_iter_init_find(&found, &doc_b, bson_iter_key(&it_a))) return false;
      it_b = found;
    }
    if (!equal_values(*bson_iter_value(&it_a), *bson_iter_value(&it_b))) return false;
  }
  return true;
}

// Same BSON type and the same value; doubles compare numerically.
bool equal_values(const bson_value_t& a, const bson_value_t& b) {
  if (a.value_type != b.value_type) return false;
  switch (a.value_type) {
    case BSON_TYPE_DOUBLE:
      return a.value.v_double == b.value.v_double;
    case BSON_TYPE_DOCUMENT:
      return equal_containers(a, b, /*ordered=*/false);
    case BSON_TYPE_ARRAY:
      return equal_containers(a, b, /*ordered=*/true);
    default:
      return bson::Value::copy_of(a) == bson::Value::copy_of(b);
  }
}

// The BSON to insert for `doc`, with an "_id" first when it has none (a new
// ObjectId, where the server would put one), so that the driver need not
// build the document again to add it. Each value of `doc` is let go once it
// is written.
Result<bson::Document> insert_bson(query::Document& doc) {
  bson::Document out;
  if (doc.find("_id") == nullptr) {
    bson_oid_t oid;
    bson_oid_init(&oid, nullptr);
    BSON_APPEND_OID(out.mutable_get(), "_id", &oid);
  }
  TRY(query::append_members_releasing(doc, out.mutable_get()));
  return out;
}

// The BSON of `doc` as the replacement of the document `id`: an equal "_id"
// is written as `id` in its place, a missing one is added last, a different
// one is refused once the rest is written (a key BSON cannot hold is
// reported first). Each value of `doc` is let go once it is written, and
// the document is written once: a large one is not held a third time.
Result<bson::Document> replacement_bson(query::Document& doc, const bson_value_t& id) {
  // The typed "_id" as BSON, to compare with `id`; a failure is reported
  // where the "_id" stands, after the members before it.
  std::optional<Result<bson::Document>> typed_id;
  if (const query::Value* typed = doc.find("_id")) {
    bson::Document one;
    Status written = query::append_value("_id", *typed, one.mutable_get());
    typed_id = written ? Result<bson::Document>(std::move(one)) : std::unexpected(std::move(written).error());
  }
  bson::Document out;
  bool differs = false;
  for (auto& [key, value] : doc) {
    if (key != "_id") {
      TRY(query::append_value_releasing(key, value, out.mutable_get()));
      continue;
    }
    const bson::Document typed = TRY(std::move(*typed_id));
    bson_iter_t it;
    differs = !bson_iter_init_find(&it, &typed.get(), "_id") || !equal_values(*bson_iter_value(&it), id);
    TRY(bson::append_value(*out.mutable_get(), "_id", id));
  }
  if (differs) return fail("docs.idImmutable");
  if (!typed_id) TRY(bson::append_value(*out.mutable_get(), "_id", id));
  doc = query::Document();
  return out;
}

Result<bson::Document> id_filter(const bson::Value& id) {
  bson::Document filter;
  TRY(bson::append_value(*filter.mutable_get(), "_id", id.get()));
  return filter;
}

// After a large reply the allocator keeps the freed buffers (the cursor's
// batches, the text's earlier homes) for later; hand them back to the
// system instead, so one large find does not keep the program large.
void give_back_memory(std::size_t reply_bytes) {
  constexpr std::size_t kLargeReply = std::size_t{1} << 20;
  if (reply_bytes >= kLargeReply) malloc_trim(0);
}

// Appends `text` to the last piece up to its reserved size, the rest to new
// pieces: the first small, each next twice the size of the one before up to
// kPieceBytes.
void append_in_pieces(std::vector<std::string>& pieces, std::string_view text) {
  constexpr std::size_t kFirstPieceBytes = std::size_t{16} * 1024;
  constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  while (!text.empty()) {
    if (pieces.empty() || pieces.back().size() == pieces.back().capacity()) {
      const std::size_t size = pieces.empty() ? kFirstPieceBytes : std::min(pieces.back().capacity() * 2, kPieceBytes);
      pieces.emplace_back().reserve(size);
    }
    std::string& last = pieces.back();
    const std::size_t room = std::min(last.capacity() - last.size(), text.size());
    last.append(text.substr(0, room));
    text.remove_prefix(room);
  }
}

// Asks for later batches of about kBatchBytes at the average document size
// read so far; the first batch is the server's default.
class BatchSizer {
 public:
  static constexpr std::uint64_t kBatchBytes = std::uint64_t{512} * 1024;
  static constexpr std::uint64_t kMostDocuments = 100'000;

  void seen(mongo::Cursor& cursor, std::size_t bytes) {
    ++documents_;
    bytes_ += bytes;
    const std::uint64_t average = std::max<std::uint64_t>(bytes_ / documents_, 1);
    const std::uint64_t wanted = std::clamp<std::uint64_t>(kBatchBytes / average, 1, kMostDocuments);
    // Smaller at once; larger only by a good step, not at every document.
    if (batch_ == 0 || wanted < batch_ || wanted > batch_ + batch_ / 8) {
      batch_ = wanted;
      cursor.set_batch_size(static_cast<std::uint32_t>(wanted));
    }
  }

 private:
  std::uint64_t documents_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t batch_ = 0;
};

}  // namespace

void to_json(Json& out, const DocsResult& found) {
  out = Json::object();
  out["docs"] = found.docs;
  out["elapsedMs"] = found.elapsed_ms;
}

void to_json(Json& out, DocsResult&& found) {
  out = Json::object();
  // Both members at once: growing the object's member list copies the
  // members already in it, the documents with them.
  out.get_ref<Json::object_t&>().reserve(2);
  out["docs"] = std::move(found.docs);
  out["elapsedMs"] = found.elapsed_ms;
}

Result<DocsResult> find_documents(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                  std::string_view coll, const query::FindQuery& query) {
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  query::PreparedFind prepared = TRY(query::prepare_find_query(query));
  const Deadline start = steady_now();
  bson::Document opts = TRY(find_options(prepared));
  bson::Document filter = TRY(query::to_bson(prepared.filter));
  mongo::Lease lease = TRY(handle.client->lease());
  mongo::Cursor cursor = TRY(mongo::Cursor::find(std::move(lease), handle.db, handle.coll, *filter, &opts.get()));
  // Each document's text goes into the reply's text as the cursor yields
  // it: no copy of the documents, no tree. The text is kept in pieces of
  // bounded size, each reserved once and filled to the brim, so that it
  // never moves to grow; the doors join the pieces as they send the reply.
  // Later batches are asked for in replies of about kBatchBytes, so that
  // the documents waiting in the driver stay small beside the text.
  std::vector<std::string> pieces;
  std::string text;
  BatchSizer batches;
  std::size_t count = 0;
  for (;;) {
    const bson_t* doc = TRY(cursor.next());
    if (doc == nullptr) break;
    batches.seen(cursor, doc->len);
    text.clear();
    text += count++ > 0 ? ',' : '[';
    bson::append_json_text(text, *doc, bson::JsonMode::canonical);
    append_in_pieces(pieces, text);
  }
  append_in_pieces(pieces, count > 0 ? "]" : "[]");
  const double elapsed = elapsed_ms(start);
  (void)std::move(cursor).take_lease();  // closes the cursor and frees its batch now

  std::size_t reply_bytes = 0;
  for (const std::string& piece : pieces) reply_bytes += piece.size();
  DocsResult found{ipc::raw_json(std::move(pieces)), elapsed};
  give_back_memory(reply_bytes);
  return found;
}

Result<CountResult> count_documents(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                    std::string_view coll, const std::optional<std::string>& filter,
                                    std::optional<std::uint64_t> max_time_ms) {
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  query::Document parsed = TRY(query::parse_shell_object(filter.value_or("")));
  bson::Document opts;
  BSON_APPEND_INT64(opts.mutable_get(), "maxTimeMS", time_limit_ms(max_time_ms));
  mongo::Lease lease = TRY(handle.client->lease());
  const bool estimated = parsed.empty();
  std::int64_t count = 0;
  if (estimated) {
    count = TRY(mongo::estimated_document_count(lease, handle.db, handle.coll, &opts.get()));
  } else {
    bson::Document bson_filter = TRY(query::to_bson(parsed));
    count = TRY(mongo::count_documents(lease, handle.db, handle.coll, *bson_filter, &opts.get()));
  }
  return CountResult{static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0)), estimated};
}

Result<Json> insert_documents(const state::AppState& state, std::string_view conn_id, std::string_view db,
                              std::string_view coll, std::string documents) {
  std::vector<bson::Document> encoded;
  std::optional<state::CollectionHandle> handle;
  // Straight to BSON where the text allows it: a large document is never
  // held as the parser's tree too.
  if (auto direct = query::shell_documents_bson(documents, /*new_id=*/true)) {
    // Assigning an empty string would keep the buffer.
    std::string().swap(documents);
    if (direct->empty()) return fail("docs.nothingToInsert");
    handle = TRY(state::collection_handle(state, conn_id, db, coll));
    encoded = std::move(*direct);
  } else {
    std::vector<query::Document> parsed = TRY(query::parse_shell_documents(documents));
    std::string().swap(documents);
    if (parsed.empty()) return fail("docs.nothingToInsert");
    handle = TRY(state::collection_handle(state, conn_id, db, coll));
    encoded.reserve(parsed.size());
    for (query::Document& doc : parsed) encoded.push_back(TRY(insert_bson(doc)));
  }
  std::vector<const bson_t*> pointers;
  pointers.reserve(encoded.size());
  for (const bson::Document& doc : encoded) pointers.push_back(&doc.get());
  // Writes still on their way into it land first (the gate).
  const mongo::WriterScope writer(mongo::Writer::insert_documents);
  mongo::Lease lease = TRY(handle->client->lease());
  std::vector<mongo::Value> ids = TRY(mongo::insert_many(lease, handle->db, handle->coll, pointers));
  Json out = Json::array();
  for (const mongo::Value& id : ids) out.push_back(bson::to_json(id.get(), bson::JsonMode::canonical));
  return out;
}

Status replace_document(const state::AppState& state, std::string_view conn_id, std::string_view db,
                        std::string_view coll, const Json& id_json, std::string document) {
  bson::Value id = TRY(id_from_json(id_json));
  bson::Document replacement;
  // Straight to BSON where the text allows it, the "_id" written in place
  // by the rules of replacement_bson: a large document is written once.
  bool differs = false;
  query::IdWriterOf write_id([&](const bson_value_t* own, bson_t* out) {
    if (own != nullptr) differs = !equal_values(*own, id.get());
    return static_cast<bool>(bson::append_value(*out, "_id", id.get()));
  });
  auto direct = query::shell_object_bson(document, &write_id);
  if (direct) {
    // Assigning an empty string would keep the buffer.
    std::string().swap(document);
    if (differs) return fail("docs.idImmutable");
    replacement = std::move(*direct);
  } else {
    query::Document parsed = TRY(query::parse_shell_object(document));
    std::string().swap(document);
    replacement = TRY(replacement_bson(parsed, id.get()));
  }
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  bson::Document filter = TRY(id_filter(id));
  // Writes still on their way into it land first (the gate).
  const mongo::WriterScope writer(mongo::Writer::replace_document);
  mongo::Lease lease = TRY(handle.client->lease());
  mongo::UpdateResult result =
      TRY(mongo::replace_one(lease, handle.db, handle.coll, filter.get(), std::move(replacement)));
  if (result.matched == 0) return fail("docs.notFound");
  return {};
}

Result<std::int64_t> delete_document(const state::AppState& state, std::string_view conn_id, std::string_view db,
                                     std::string_view coll, const Json& id_json) {
  bson::Value id = TRY(id_from_json(id_json));
  state::CollectionHandle handle = TRY(state::collection_handle(state, conn_id, db, coll));
  bson::Document filter = TRY(id_filter(id));
  // Writes still on their way into it land first (the gate).
  const mongo::WriterScope writer(mongo::Writer::delete_document);
  mongo::Lease lease = TRY(handle.client->lease());
  return mongo::delete_one(lease, handle.db, handle.coll, filter.get());
}

ipc::shape::RecordShape json_shape(std::type_identity<DocsResult>) {
  using namespace ipc::shape;
  return {"DocsResult", {member("docs", list(map(json()))), member("elapsedMs", number())}};
}

DocsResult json_sample(std::type_identity<DocsResult>) { return {Json::parse(R"([{"sku":"A1"}])"), 1.5}; }

const ipc::ReplySpec<CountResult>& reply_spec(std::type_identity<CountResult>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<CountResult> spec{
      "CountResult", {field("count", &CountResult::count), field("estimated", &CountResult::estimated)}};
  return spec;
}

CountResult json_sample(std::type_identity<CountResult>) { return {120, false}; }

// Command handlers (rows in data/commands.cpp) and their argument records.

namespace record = ipc::record;
namespace decode = ipc::decode;
using ipc::Answer;
using ipc::Invocation;

decode::Decoded<TakenText> check_text(const Json& value) {
  if (!value.is_string()) return std::unexpected(decode::invalid_type(value, "a string"));
  return TakenText{};
}

namespace {

// The text of a TakenText field, moved out of the call.
std::string take_text(Invocation& in, std::string_view key) {
  Json taken = in.take(key);
  return taken.is_string() ? std::move(taken.get_ref<std::string&>()) : std::string();
}

}  // namespace

decode::Composite<query::FindQuery> find_query_argument() {
  return decode::Composite<query::FindQuery>(
      ipc::record::type_of(query::record_spec(std::type_identity<query::FindQuery>{})), query::find_query_from_json);
}

const record::RecordSpec<FindDocumentsArgs>& record_spec(std::type_identity<FindDocumentsArgs>) {
  static const auto spec = target_spec<FindDocumentsArgs>(
      "FindDocumentsArgs", {record::required("query", &FindDocumentsArgs::query, find_query_argument())});
  return spec;
}

const record::RecordSpec<CountDocumentsArgs>& record_spec(std::type_identity<CountDocumentsArgs>) {
  static const auto spec = target_spec<CountDocumentsArgs>(
      "CountDocumentsArgs", {record::optional("filter", &CountDocumentsArgs::filter, decode::text),
                             record::optional("maxTimeMs", &CountDocumentsArgs::max_time_ms, decode::u64)});
  return spec;
}

const record::RecordSpec<InsertDocumentsArgs>& record_spec(std::type_identity<InsertDocumentsArgs>) {
  static const auto spec = target_spec<InsertDocumentsArgs>(
      "InsertDocumentsArgs", {record::required("documents", &InsertDocumentsArgs::documents, kTakenText)});
  return spec;
}

const record::RecordSpec<ReplaceDocumentArgs>& record_spec(std::type_identity<ReplaceDocumentArgs>) {
  static const auto spec = target_spec<ReplaceDocumentArgs>(
      "ReplaceDocumentArgs", {record::required("id", &ReplaceDocumentArgs::id, decode::any),
                              record::required("document", &ReplaceDocumentArgs::document, kTakenText)});
  return spec;
}

const record::RecordSpec<DeleteDocumentArgs>& record_spec(std::type_identity<DeleteDocumentArgs>) {
  static const auto spec = target_spec<DeleteDocumentArgs>(
      "DeleteDocumentArgs", {record::required("id", &DeleteDocumentArgs::id, decode::any)});
  return spec;
}

Answer<DocsResult> find_documents_command(Invocation& in, const FindDocumentsArgs& args) {
  auto state = ARG(app_state(in));
  return find_documents(*state, args.conn_id, args.db, args.coll, args.query);
}

Answer<CountResult> count_documents_command(Invocation& in, const CountDocumentsArgs& args) {
  auto state = ARG(app_state(in));
  return count_documents(*state, args.conn_id, args.db, args.coll, args.filter, args.max_time_ms);
}

Answer<std::vector<mg::Json>> insert_documents_command(Invocation& in, const InsertDocumentsArgs& args) {
  auto state = ARG(app_state(in));
  return ipc::items_of(TRY(insert_documents(*state, args.conn_id, args.db, args.coll, take_text(in, "documents"))));
}

Answer<void> replace_document_command(Invocation& in, const ReplaceDocumentArgs& args) {
  auto state = ARG(app_state(in));
  return replace_document(*state, args.conn_id, args.db, args.coll, args.id, take_text(in, "document"));
}

Answer<std::int64_t> delete_document_command(Invocation& in, const DeleteDocumentArgs& args) {
  auto state = ARG(app_state(in));
  return delete_document(*state, args.conn_id, args.db, args.coll, args.id);
}

}  // namespace mg::data
