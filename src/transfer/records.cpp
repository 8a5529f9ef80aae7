/*
 * Describes, as static tables, how the JSON requests of dump, export, restore and import jobs are
 * read into structs and how their results are laid out as replies. A record spec ties a JSON key
 * to a struct member, a presence rule and a decoder; a reply spec ties keys to the members sent,
 * and json_sample gives a filled value of the same type. A table that nests another calls the
 * other's function, which builds the inner one first. A request arrives either under "request",
 * through the record_spec overload of its argument type, or bare, through its decode function, and
 * both ways end at the same table. The quoted keys are the wire names, so changing one changes
 * what callers must send or will receive.
 */
#include "transfer/records.hpp"

#include "ipc/error_shape.hpp"
#include "ipc/record.hpp"

namespace mg::transfer {
namespace {

namespace record = ipc::record;
namespace decode = ipc::decode;
namespace shape = ipc::shape;

// The table is a function-local static: it is built on the first call, a concurrent first call
// waits for it, and later calls return the same object. At namespace scope, a table that nests
// another would depend on the order in which the two are initialised.
const record::RecordSpec<DumpRequest>& dump_request_spec() {
  static const record::RecordSpec<DumpRequest> spec{"DumpRequest",
                                                    {
                                                        record::required("connId", &DumpRequest::conn_id, decode::text),
                                                        record::required("db", &DumpRequest::db, decode::text),
                                                        record::optional("coll", &DumpRequest::coll, decode::text),
                                                        record::optional("filter", &DumpRequest::filter, decode::text),
                                                        record::required("outDir", &DumpRequest::out_dir, decode::text),
                                                        record::defaulted("gzip", &DumpRequest::gzip, decode::boolean),
                                                        record::required("jobId", &DumpRequest::job_id, decode::text),
                                                    }};
  return spec;
}

// The table does not tie `query` and `pipeline` together: they are separate optional fields, so a
// request with both or with neither is not turned down on that account. `format` and `ejson` are
// read as plain text, so which values make sense is not decided here either.
const record::RecordSpec<ExportRequest>& export_request_spec() {
  static const record::RecordSpec<ExportRequest> spec{
      "ExportRequest",
      {
          record::required("connId", &ExportRequest::conn_id, decode::text),
          record::required("db", &ExportRequest::db, decode::text),
          record::required("coll", &ExportRequest::coll, decode::text),
          record::required("path", &ExportRequest::path, decode::text),
          record::required("format", &ExportRequest::format, decode::text),
          record::optional("query", &ExportRequest::query,
                           record::decoder(record_spec(std::type_identity<query::FindQuery>{}))),
          record::optional("pipeline", &ExportRequest::pipeline, decode::text),
          record::optional("fields", &ExportRequest::fields, record::text_list),
          record::optional("ejson", &ExportRequest::ejson, decode::text),
          record::required("jobId", &ExportRequest::job_id, decode::text),
      }};
  return spec;
}

// Fields of the entry part of a RestoreItem, written through the item.
template <class T, class D>
record::Field<RestoreItem> entry_field(std::string_view key, record::Presence presence, T DumpFileEntry::*member,
                                       D decoder) {
  // Taken from the decoder that also reads the value, so the declared shape and the actual
  // decoding cannot drift apart.
  shape::Type type = decode::type_of(decoder);
  return {key, presence,
          [member, decoder](RestoreItem& item, const Json& v) -> Decoded<void> {
            // `member` and `decoder` are captured by copy because the field outlives this call: it
            // is stored in the static table and run on later requests.
            auto d = decoder(v);
            if (!d) return std::unexpected(std::move(d).error());
            // Reads as (item.entry).*member: with "sourceDb" and &DumpFileEntry::source_db, the
            // text "shop" lands in item.entry.source_db. A value that fails to decode has already
            // returned above, so the member is left untouched.
            item.entry.*member = std::move(*d);
            return {};
          },
          std::move(type)};
}

// An item is flat in JSON but nested in C++: "targetDb" and "targetColl" go to the item itself,
// while the second list holds keys of the same JSON object that go to item.entry. A plain member
// pointer of RestoreItem cannot reach into `entry`, hence entry_field. The reply for DumpFileEntry
// also has "unfinished", which has no field here, so decoding an item does not set
// entry.unfinished.
const record::RecordSpec<RestoreItem>& restore_item_spec() {
  using P = record::Presence;
  static const record::RecordSpec<RestoreItem> spec{
      "RestoreItem",
      {
          record::required("targetDb", &RestoreItem::target_db, decode::text),
          record::required("targetColl", &RestoreItem::target_coll, decode::text),
      },
      {
          entry_field("sourceDb", P::required, &DumpFileEntry::source_db, decode::text),
          entry_field("sourceColl", P::required, &DumpFileEntry::source_coll, decode::text),
          entry_field("file", P::optional, &DumpFileEntry::file, decode::text),
          entry_field("metadataFile", P::optional, &DumpFileEntry::metadata_file, decode::text),
          entry_field("size", P::required, &DumpFileEntry::size, decode::u64),
          entry_field("gzip", P::required, &DumpFileEntry::gzip, decode::boolean),
          entry_field("hasMetadata", P::required, &DumpFileEntry::has_metadata, decode::boolean),
          entry_field("isView", P::required, &DumpFileEntry::is_view, decode::boolean),
          entry_field("buckets", P::omissible, &DumpFileEntry::buckets, decode::boolean),
          entry_field("problem", P::optional, &DumpFileEntry::problem, decode::text),
      },
      true};
  return spec;
}

// Each element of "items" is decoded through restore_item_spec(), called while this table is being
// built, so the item table exists before the first request is read.
const record::RecordSpec<RestoreRequest>& restore_request_spec() {
  static const record::RecordSpec<RestoreRequest> spec{
      "RestoreRequest",
      {
          record::required("connId", &RestoreRequest::conn_id, decode::text),
          record::required("items", &RestoreRequest::items,
                           decode::list_of<RestoreItem>(record::decoder(restore_item_spec()))),
          record::defaulted("dropFirst", &RestoreRequest::drop_first, decode::boolean),
          record::defaulted("restoreIndexes", &RestoreRequest::restore_indexes, decode::boolean),
          record::required("jobId", &RestoreRequest::job_id, decode::text),
      }};
  return spec;
}

// ReadOptions' fields, for a record R that holds them under `options`
// (itself for ReadOptions, the flattened part for ImportRequest).
template <class R>
std::vector<record::Field<R>> read_option_fields(ReadOptions R::*options) {
  // Finds the ReadOptions to write inside the record being decoded. It holds `options` by value
  // and each field's function copies it in turn, because those functions are stored and called
  // long after read_option_fields has returned.
  auto at = [options](R& r) -> ReadOptions& {
    // Decided at compile time. For ReadOptions the member pointer passed in is null and applying
    // it would be undefined, so that branch must not use it; the cast to void merely keeps the
    // capture from counting as unused.
    if constexpr (std::is_same_v<R, ReadOptions>) {
      (void)options;
      return r;
    } else {
      return r.*options;
    }
  };
  using P = record::Presence;
  // One list serves both records, so an option added here is accepted by the preview and by the
  // import alike. Each function decodes first and assigns after, which leaves the option as it was
  // when its value is bad.
  return {
      {"format", P::required,
       [at](R& r, const Json& v) -> Decoded<void> {
         auto d = decode::text(v);
         if (!d) return std::unexpected(std::move(d).error());
         at(r).format = std::move(*d);
         return {};
       },
       decode::text.type()},
      {"delimiter", P::optional,
       [at](R& r, const Json& v) -> Decoded<void> {
         auto d = decode::text(v);
         if (!d) return std::unexpected(std::move(d).error());
         at(r).delimiter = std::move(*d);
         return {};
       },
       decode::text.type()},
      {"fieldTypes", P::optional,
       [at](R& r, const Json& v) -> Decoded<void> {
         // Reads a whole map of texts at once; on success it replaces field_types rather than
         // merging into what was there.
         auto d = record::text_map(v);
         if (!d) return std::unexpected(std::move(d).error());
         at(r).field_types = std::move(*d);
         return {};
       },
       record::text_map.type()},
      {"ignoreEmpty", P::omissible,
       [at](R& r, const Json& v) -> Decoded<void> {
         auto d = decode::boolean(v);
         if (!d) return std::unexpected(std::move(d).error());
         at(r).ignore_empty = *d;
         return {};
       },
       decode::boolean.type()},
  };
}

const record::RecordSpec<ReadOptions>& read_options_spec() {
  // The record is itself the ReadOptions, so there is no member to go through and the pointer is
  // null.
  static const record::RecordSpec<ReadOptions> spec{"ReadOptions", read_option_fields<ReadOptions>(nullptr)};
  return spec;
}

// The read options sit beside the other keys, not under a key of their own: {"connId": "c1",
// "format": "csv"} puts "csv" into options.format. PreviewImportArgs differs, as it nests the same
// options under "options". A key added to either list must therefore not clash with one in the
// other.
const record::RecordSpec<ImportRequest>& import_request_spec() {
  static const record::RecordSpec<ImportRequest> spec{
      "ImportRequest",
      {
          record::required("connId", &ImportRequest::conn_id, decode::text),
          record::required("db", &ImportRequest::db, decode::text),
          record::required("coll", &ImportRequest::coll, decode::text),
          record::required("path", &ImportRequest::path, decode::text),
          record::defaulted("stopOnError", &ImportRequest::stop_on_error, decode::boolean),
          record::defaulted("dropFirst", &ImportRequest::drop_first, decode::boolean),
          record::required("jobId", &ImportRequest::job_id, decode::text),
      },
      read_option_fields<ImportRequest>(&ImportRequest::options),
      true};
  return spec;
}

}  // namespace

// The empty std::type_identity argument picks the overload by type, since functions cannot be
// overloaded on their return type alone. These overloads stand outside the unnamed namespace so
// that other translation units can link to them, while the tables stay private.
const record::RecordSpec<DumpRequest>& record_spec(std::type_identity<DumpRequest>) { return dump_request_spec(); }
const record::RecordSpec<ExportRequest>& record_spec(std::type_identity<ExportRequest>) {
  return export_request_spec();
}
const record::RecordSpec<RestoreRequest>& record_spec(std::type_identity<RestoreRequest>) {
  return restore_request_spec();
}
const record::RecordSpec<ReadOptions>& record_spec(std::type_identity<ReadOptions>) { return read_options_spec(); }
const record::RecordSpec<ImportRequest>& record_spec(std::type_identity<ImportRequest>) {
  return import_request_spec();
}

namespace {

// A request given as the one argument "request".
template <class Args, class Request>
const record::RecordSpec<Args>& request_args_spec(std::string_view name, Request Args::*request) {
  // There is one static for each pair of Args and Request, and `name` and `request` count on the
  // first call alone. A second call for the same pair with another name or member would get the
  // first table back. The callers pass string literals, so the view in `name` stays valid as long
  // as the table.
  static const record::RecordSpec<Args> spec{
      name, {record::required("request", request, record::decoder(record_spec(std::type_identity<Request>{})))}};
  return spec;
}

}  // namespace

const record::RecordSpec<DumpStartArgs>& record_spec(std::type_identity<DumpStartArgs>) {
  return request_args_spec("DumpStartArgs", &DumpStartArgs::request);
}
const record::RecordSpec<ExportCollectionArgs>& record_spec(std::type_identity<ExportCollectionArgs>) {
  return request_args_spec("ExportCollectionArgs", &ExportCollectionArgs::request);
}
const record::RecordSpec<RestoreStartArgs>& record_spec(std::type_identity<RestoreStartArgs>) {
  return request_args_spec("RestoreStartArgs", &RestoreStartArgs::request);
}
const record::RecordSpec<ImportFileArgs>& record_spec(std::type_identity<ImportFileArgs>) {
  return request_args_spec("ImportFileArgs", &ImportFileArgs::request);
}

// Takes "path" directly, without the "request" wrapper that the four job-starting commands use.
const record::RecordSpec<RestoreInspectArgs>& record_spec(std::type_identity<RestoreInspectArgs>) {
  static const record::RecordSpec<RestoreInspectArgs> spec{
      "RestoreInspectArgs", {record::required("path", &RestoreInspectArgs::path, decode::text)}};
  return spec;
}

// Uses the standalone ReadOptions table, so the options must come as an object under "options".
// "limit" is optional, and the table sets no upper bound of its own on it.
const record::RecordSpec<PreviewImportArgs>& record_spec(std::type_identity<PreviewImportArgs>) {
  static const record::RecordSpec<PreviewImportArgs> spec{
      "PreviewImportArgs",
      {record::required("path", &PreviewImportArgs::path, decode::text),
       record::required("options", &PreviewImportArgs::options, record::decoder(read_options_spec())),
       record::optional("limit", &PreviewImportArgs::limit, decode::u64)}};
  return spec;
}

// The id is the one the caller chose: the dump, export, restore and import requests all require
// "jobId", so a caller knows what to cancel without waiting for a reply.
const record::RecordSpec<CancelJobArgs>& record_spec(std::type_identity<CancelJobArgs>) {
  static const record::RecordSpec<CancelJobArgs> spec{
      "CancelJobArgs", {record::required("jobId", &CancelJobArgs::job_id, decode::text)}};
  return spec;
}

// Takes the bare request object, without the {"request": ...} wrapper that DumpStartArgs expects.
// It shares dump_request_spec() with that path, so a field added there is read by both; the four
// decode functions below work the same way.
Decoded<DumpRequest> decode_dump_request(const Json& value) {
  return record::decode_record(dump_request_spec(), value);
}
Decoded<ExportRequest> decode_export_request(const Json& value) {
  return record::decode_record(export_request_spec(), value);
}
Decoded<RestoreRequest> decode_restore_request(const Json& value) {
  return record::decode_record(restore_request_spec(), value);
}
Decoded<ReadOptions> decode_read_options(const Json& value) {
  return record::decode_record(read_options_spec(), value);
}
Decoded<ImportRequest> decode_import_request(const Json& value) {
  return record::decode_record(import_request_spec(), value);
}

namespace {

// Shared by the samples that carry an `errors` list, so that the list is not empty and the shape
// of an error shows, with one parameter filled in.
AppError sample_error() { return AppError("conn.notConnected").with_param("connId", "c1"); }

}  // namespace

const ipc::ReplySpec<DumpFileEntry>& reply_spec(std::type_identity<DumpFileEntry>) {
  using namespace ipc::replies;
  using E = DumpFileEntry;
  static const ipc::ReplySpec<E> spec{
      "DumpFileEntry",
      {field("sourceDb", &E::source_db), field("sourceColl", &E::source_coll), field("file", &E::file),
       field("metadataFile", &E::metadata_file), field("size", &E::size), field("gzip", &E::gzip),
       field("hasMetadata", &E::has_metadata), field("isView", &E::is_view), field("buckets", &E::buckets),
       field("problem", &E::problem), field("unfinished", &E::unfinished)}};
  return spec;
}

// The values are positional and follow the order of the struct's members. The four flags after
// 4096 are gzip, hasMetadata, isView and buckets; swapping two of them in the struct would still
// compile and quietly change the sample.
DumpFileEntry json_sample(std::type_identity<DumpFileEntry>) {
  return {
      "shop",          "orders", "shop/orders.bson.gz", "shop/orders.metadata.json.gz", 4096, true, true, false, false,
      "tools.badName", true};
}

const ipc::ReplySpec<DumpedCollection>& reply_spec(std::type_identity<DumpedCollection>) {
  using namespace ipc::replies;
  using C = DumpedCollection;
  static const ipc::ReplySpec<C> spec{
      "DumpedCollection",
      {field("name", &C::name), field("kind", &C::kind), field("count", &C::count), field("bytes", &C::bytes)}};
  return spec;
}

DumpedCollection json_sample(std::type_identity<DumpedCollection>) { return {"orders", "collection", 120, 4096}; }

const ipc::ReplySpec<DumpResult>& reply_spec(std::type_identity<DumpResult>) {
  using namespace ipc::replies;
  using R = DumpResult;
  static const ipc::ReplySpec<R> spec{
      "DumpResult",
      {field("path", &R::path), field("collections", &R::collections), field("totalDocs", &R::total_docs)}};
  return spec;
}

// Built from the DumpedCollection sample, whose count of 120 is also the total given here, so the
// two agree; change them together.
DumpResult json_sample(std::type_identity<DumpResult>) {
  return {"/tmp/dump", {json_sample(std::type_identity<DumpedCollection>{})}, 120};
}

const ipc::ReplySpec<RestoredItem>& reply_spec(std::type_identity<RestoredItem>) {
  using namespace ipc::replies;
  using I = RestoredItem;
  static const ipc::ReplySpec<I> spec{
      "RestoredItem",
      {field("targetDb", &I::target_db), field("targetColl", &I::target_coll), field("inserted", &I::inserted),
       field("failed", &I::failed), field("indexes", &I::indexes), field("isView", &I::is_view)}};
  return spec;
}

// Of 120 documents, 118 are inserted and 2 failed, with 1 index.
RestoredItem json_sample(std::type_identity<RestoredItem>) { return {"shop", "orders", 118, 2, 1, false}; }

const ipc::ReplySpec<DumpRestoreResult>& reply_spec(std::type_identity<DumpRestoreResult>) {
  using namespace ipc::replies;
  using R = DumpRestoreResult;
  static const ipc::ReplySpec<R> spec{
      "DumpRestoreResult",
      {field("inserted", &R::inserted), field("failed", &R::failed), field("errors", &R::errors),
       field("cancelled", &R::cancelled), field("unknown", &R::unknown), field("collections", &R::collections)}};
  return spec;
}

// Follows the member order of the struct, which is not the order of the reply table: the
// collections come fifth and 40, the `unknown` count, comes last, whereas the table lists
// "unknown" before "collections". The 118 and 2 repeat those of the one restored item.
DumpRestoreResult json_sample(std::type_identity<DumpRestoreResult>) {
  return {118, 2, {sample_error()}, true, {json_sample(std::type_identity<RestoredItem>{})}, 40};
}

const ipc::ReplySpec<ExportResult>& reply_spec(std::type_identity<ExportResult>) {
  using namespace ipc::replies;
  using R = ExportResult;
  static const ipc::ReplySpec<R> spec{
      "ExportResult",
      {field("count", &R::count), field("path", &R::path), field("droppedColumns", &R::dropped_columns)}};
  return spec;
}

ExportResult json_sample(std::type_identity<ExportResult>) { return {120, "/tmp/orders.csv", {"extra"}}; }

const ipc::ReplySpec<ImportResult>& reply_spec(std::type_identity<ImportResult>) {
  using namespace ipc::replies;
  using R = ImportResult;
  static const ipc::ReplySpec<R> spec{
      "ImportResult",
      {field("inserted", &R::inserted), field("failed", &R::failed), field("errors", &R::errors),
       field("cancelled", &R::cancelled), field("unknown", &R::unknown), field("stoppedAtLine", &R::stopped_at_line)}};
  return spec;
}

// The last two values are both numbers, so exchanging their members in the struct would still
// compile and swap them in the sample.
ImportResult json_sample(std::type_identity<ImportResult>) { return {118, 2, {sample_error()}, true, 121, 40}; }

const ipc::ReplySpec<ImportPreview>& reply_spec(std::type_identity<ImportPreview>) {
  using namespace ipc::replies;
  using ipc::shape::json, ipc::shape::list, ipc::shape::map;
  using P = ImportPreview;
  // `docs` is given its shape by hand, as a list of maps from key to arbitrary JSON. The other two
  // fields pass just the member, so their shape has to come from its type.
  static const ipc::ReplySpec<P> spec{
      "ImportPreview",
      {field("headers", &P::headers), field("docs", &P::docs, list(map(json()))), field("errors", &P::errors)}};
  return spec;
}

// The document's one key, "sku", is also the one header, so the sample shows how headers and
// documents correspond.
ImportPreview json_sample(std::type_identity<ImportPreview>) {
  Json doc = Json::object();
  doc["sku"] = "A1";
  return {{"sku"}, {doc}, {sample_error()}};
}

// Keeps the first kMaxErrors errors in the order they came and silently drops later ones; a full
// list is left as it is. The size of `errors` is thus no count of failures, which the results
// report separately in `failed`.
void push_capped_error(std::vector<AppError>& errors, const AppError& error) {
  if (errors.size() < kMaxErrors) errors.push_back(error);
}

}  // namespace mg::transfer
