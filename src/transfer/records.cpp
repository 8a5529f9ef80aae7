#include "transfer/records.hpp"

#include "ipc/error_shape.hpp"
#include "ipc/record.hpp"

namespace mg::transfer {
namespace {

namespace record = ipc::record;
namespace decode = ipc::decode;
namespace shape = ipc::shape;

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
  shape::Type type = decode::type_of(decoder);
  return {key, presence,
          [member, decoder](RestoreItem& item, const Json& v) -> Decoded<void> {
            auto d = decoder(v);
            if (!d) return std::unexpected(std::move(d).error());
            item.entry.*member = std::move(*d);
            return {};
          },
          std::move(type)};
}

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
          entry_field("buckets", P::defaulted, &DumpFileEntry::buckets, decode::boolean),
          entry_field("problem", P::optional, &DumpFileEntry::problem, decode::text),
      },
      true};
  return spec;
}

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
  auto at = [options](R& r) -> ReadOptions& {
    if constexpr (std::is_same_v<R, ReadOptions>) {
      (void)options;
      return r;
    } else {
      return r.*options;
    }
  };
  using P = record::Presence;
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
         auto d = record::text_map(v);
         if (!d) return std::unexpected(std::move(d).error());
         at(r).field_types = std::move(*d);
         return {};
       },
       record::text_map.type()},
      {"ignoreEmpty", P::defaulted,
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
  static const record::RecordSpec<ReadOptions> spec{"ReadOptions", read_option_fields<ReadOptions>(nullptr)};
  return spec;
}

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

Json errors_json(const std::vector<AppError>& errors) {
  Json out = Json::array();
  for (const auto& e : errors) out.push_back(e.to_json());
  return out;
}

}  // namespace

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

const record::RecordSpec<RestoreInspectArgs>& record_spec(std::type_identity<RestoreInspectArgs>) {
  static const record::RecordSpec<RestoreInspectArgs> spec{
      "RestoreInspectArgs", {record::required("path", &RestoreInspectArgs::path, decode::text)}};
  return spec;
}

const record::RecordSpec<PreviewImportArgs>& record_spec(std::type_identity<PreviewImportArgs>) {
  static const record::RecordSpec<PreviewImportArgs> spec{
      "PreviewImportArgs",
      {record::required("path", &PreviewImportArgs::path, decode::text),
       record::required("options", &PreviewImportArgs::options, record::decoder(read_options_spec())),
       record::optional("limit", &PreviewImportArgs::limit, decode::u64)}};
  return spec;
}

const record::RecordSpec<CancelJobArgs>& record_spec(std::type_identity<CancelJobArgs>) {
  static const record::RecordSpec<CancelJobArgs> spec{
      "CancelJobArgs", {record::required("jobId", &CancelJobArgs::job_id, decode::text)}};
  return spec;
}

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

Json to_json(const DumpFileEntry& e) {
  Json out = Json::object();
  out["sourceDb"] = e.source_db;
  out["sourceColl"] = e.source_coll;
  out["file"] = e.file ? Json(*e.file) : Json(nullptr);
  out["metadataFile"] = e.metadata_file ? Json(*e.metadata_file) : Json(nullptr);
  out["size"] = e.size;
  out["gzip"] = e.gzip;
  out["hasMetadata"] = e.has_metadata;
  out["isView"] = e.is_view;
  out["buckets"] = e.buckets;
  out["problem"] = e.problem ? Json(*e.problem) : Json(nullptr);
  out["unfinished"] = e.unfinished;
  return out;
}

Json to_json(const std::vector<DumpFileEntry>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(to_json(e));
  return out;
}

Json to_json(const DumpResult& r) {
  Json out = Json::object();
  out["path"] = r.path;
  out["collections"] = r.collections;
  out["totalDocs"] = r.total_docs;
  return out;
}

Json to_json(const DumpRestoreResult& r) {
  Json out = Json::object();
  out["inserted"] = r.inserted;
  out["failed"] = r.failed;
  out["errors"] = errors_json(r.errors);
  out["cancelled"] = r.cancelled;
  out["unknown"] = r.unknown;
  out["collections"] = r.collections;
  return out;
}

Json to_json(const ExportResult& r) {
  Json out = Json::object();
  out["count"] = r.count;
  out["path"] = r.path;
  out["droppedColumns"] = r.dropped_columns;
  return out;
}

Json to_json(const ImportResult& r) {
  Json out = Json::object();
  out["inserted"] = r.inserted;
  out["failed"] = r.failed;
  out["errors"] = errors_json(r.errors);
  out["cancelled"] = r.cancelled;
  out["unknown"] = r.unknown;
  out["stoppedAtLine"] = r.stopped_at_line ? Json(*r.stopped_at_line) : Json(nullptr);
  return out;
}

Json to_json(const ImportPreview& p) {
  Json out = Json::object();
  out["headers"] = p.headers;
  Json docs = Json::array();
  for (const auto& d : p.docs) docs.push_back(d);
  out["docs"] = std::move(docs);
  out["errors"] = errors_json(p.errors);
  return out;
}

void to_json(Json& out, const DumpedCollection& c) {
  out = Json::object();
  out["name"] = c.name;
  out["kind"] = c.kind;
  out["count"] = c.count;
  out["bytes"] = c.bytes;
}

void to_json(Json& out, const RestoredItem& c) {
  out = Json::object();
  out["targetDb"] = c.target_db;
  out["targetColl"] = c.target_coll;
  out["inserted"] = c.inserted;
  out["failed"] = c.failed;
  out["indexes"] = c.indexes;
  out["isView"] = c.is_view;
}

void to_json(Json& out, const DumpFileEntry& entry) { out = to_json(entry); }
void to_json(Json& out, const DumpResult& result) { out = to_json(result); }
void to_json(Json& out, const DumpRestoreResult& result) { out = to_json(result); }
void to_json(Json& out, const ExportResult& result) { out = to_json(result); }
void to_json(Json& out, const ImportResult& result) { out = to_json(result); }
void to_json(Json& out, const ImportPreview& preview) { out = to_json(preview); }

namespace {

AppError sample_error() { return AppError("conn.notConnected").with_param("connId", "c1"); }

}  // namespace

shape::RecordShape json_shape(std::type_identity<DumpFileEntry>) {
  using namespace shape;
  return {"DumpFileEntry",
          {member("sourceDb", string()), member("sourceColl", string()), member("file", nullable(string())),
           member("metadataFile", nullable(string())), member("size", number()), member("gzip", boolean()),
           member("hasMetadata", boolean()), member("isView", boolean()), member("buckets", boolean()),
           member("problem", nullable(string())), member("unfinished", boolean())}};
}

DumpFileEntry json_sample(std::type_identity<DumpFileEntry>) {
  return {
      "shop",          "orders", "shop/orders.bson.gz", "shop/orders.metadata.json.gz", 4096, true, true, false, false,
      "tools.badName", true};
}

shape::RecordShape json_shape(std::type_identity<DumpedCollection>) {
  using namespace shape;
  return {"DumpedCollection",
          {member("name", string()), member("kind", string()), member("count", number()), member("bytes", number())}};
}

DumpedCollection json_sample(std::type_identity<DumpedCollection>) { return {"orders", "collection", 120, 4096}; }

shape::RecordShape json_shape(std::type_identity<DumpResult>) {
  using namespace shape;
  return {
      "DumpResult",
      {member("path", string()), member("collections", list(of<DumpedCollection>())), member("totalDocs", number())}};
}

DumpResult json_sample(std::type_identity<DumpResult>) {
  return {"/tmp/dump", {json_sample(std::type_identity<DumpedCollection>{})}, 120};
}

shape::RecordShape json_shape(std::type_identity<RestoredItem>) {
  using namespace shape;
  return {"RestoredItem",
          {member("targetDb", string()), member("targetColl", string()), member("inserted", number()),
           member("failed", number()), member("indexes", number()), member("isView", boolean())}};
}

RestoredItem json_sample(std::type_identity<RestoredItem>) { return {"shop", "orders", 118, 2, 1, false}; }

shape::RecordShape json_shape(std::type_identity<DumpRestoreResult>) {
  using namespace shape;
  return {
      "DumpRestoreResult",
      {member("inserted", number()), member("failed", number()), member("errors", list(app_error())),
       member("cancelled", boolean()), member("unknown", number()), member("collections", list(of<RestoredItem>()))}};
}

DumpRestoreResult json_sample(std::type_identity<DumpRestoreResult>) {
  return {118, 2, {sample_error()}, true, {json_sample(std::type_identity<RestoredItem>{})}, 40};
}

shape::RecordShape json_shape(std::type_identity<ExportResult>) {
  using namespace shape;
  return {"ExportResult",
          {member("count", number()), member("path", string()), member("droppedColumns", list(string()))}};
}

ExportResult json_sample(std::type_identity<ExportResult>) { return {120, "/tmp/orders.csv", {"extra"}}; }

shape::RecordShape json_shape(std::type_identity<ImportResult>) {
  using namespace shape;
  return {"ImportResult",
          {member("inserted", number()), member("failed", number()), member("errors", list(app_error())),
           member("cancelled", boolean()), member("unknown", number()), member("stoppedAtLine", nullable(number()))}};
}

ImportResult json_sample(std::type_identity<ImportResult>) { return {118, 2, {sample_error()}, true, 121, 40}; }

shape::RecordShape json_shape(std::type_identity<ImportPreview>) {
  using namespace shape;
  return {"ImportPreview",
          {member("headers", list(string())), member("docs", list(map(json()))), member("errors", list(app_error()))}};
}

ImportPreview json_sample(std::type_identity<ImportPreview>) {
  Json doc = Json::object();
  doc["sku"] = "A1";
  return {{"sku"}, {doc}, {sample_error()}};
}

void push_capped_error(std::vector<AppError>& errors, AppError error) {
  if (errors.size() < kMaxErrors) errors.push_back(std::move(error));
}

}  // namespace mg::transfer
