#include "transfer/records.hpp"

#include "ipc/record.hpp"

namespace mg::transfer {
namespace {

namespace record = ipc::record;
namespace decode = ipc::decode;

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
          record::optional("query", &ExportRequest::query, query::find_query_from_json),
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
  return {key, presence, [member, decoder](RestoreItem& item, const Json& v) -> Decoded<void> {
            auto d = decoder(v);
            if (!d) return std::unexpected(std::move(d).error());
            item.entry.*member = std::move(*d);
            return {};
          }};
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

Decoded<std::vector<RestoreItem>> restore_items(const Json& value) {
  return decode::list<RestoreItem>(value, record::decoder(restore_item_spec()));
}

const record::RecordSpec<RestoreRequest>& restore_request_spec() {
  static const record::RecordSpec<RestoreRequest> spec{
      "RestoreRequest",
      {
          record::required("connId", &RestoreRequest::conn_id, decode::text),
          record::required("items", &RestoreRequest::items, restore_items),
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
       }},
      {"delimiter", P::optional,
       [at](R& r, const Json& v) -> Decoded<void> {
         auto d = decode::text(v);
         if (!d) return std::unexpected(std::move(d).error());
         at(r).delimiter = std::move(*d);
         return {};
       }},
      {"fieldTypes", P::optional,
       [at](R& r, const Json& v) -> Decoded<void> {
         auto d = record::text_map(v);
         if (!d) return std::unexpected(std::move(d).error());
         at(r).field_types = std::move(*d);
         return {};
       }},
      {"ignoreEmpty", P::defaulted,
       [at](R& r, const Json& v) -> Decoded<void> {
         auto d = decode::boolean(v);
         if (!d) return std::unexpected(std::move(d).error());
         at(r).ignore_empty = *d;
         return {};
       }},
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
  Json list = Json::array();
  for (const auto& c : r.collections) {
    Json item = Json::object();
    item["name"] = c.name;
    item["kind"] = c.kind;
    item["count"] = c.count;
    item["bytes"] = c.bytes;
    list.push_back(std::move(item));
  }
  out["collections"] = std::move(list);
  out["totalDocs"] = r.total_docs;
  return out;
}

Json to_json(const DumpRestoreResult& r) {
  Json out = Json::object();
  out["inserted"] = r.inserted;
  out["failed"] = r.failed;
  out["errors"] = errors_json(r.errors);
  out["cancelled"] = r.cancelled;
  Json list = Json::array();
  for (const auto& c : r.collections) {
    Json item = Json::object();
    item["targetDb"] = c.target_db;
    item["targetColl"] = c.target_coll;
    item["inserted"] = c.inserted;
    item["failed"] = c.failed;
    item["indexes"] = c.indexes;
    item["isView"] = c.is_view;
    list.push_back(std::move(item));
  }
  out["collections"] = std::move(list);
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

void push_capped_error(std::vector<AppError>& errors, AppError error) {
  if (errors.size() < kMaxErrors) errors.push_back(std::move(error));
}

}  // namespace mg::transfer
