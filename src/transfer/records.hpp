#pragma once
// The records the transfer jobs exchange with the interface: the requests of
// dump_start, export_collection, restore_start, import_file and
// preview_import_file (decoded by the one record decoder, ipc/record.hpp),
// and the results and progress payload they send back. Result records write
// every key every time, in declaration order, absent values as null.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "core/error.hpp"
#include "ipc/decode.hpp"
#include "ipc/record.hpp"
#include "ipc/reply_spec.hpp"
#include "query/find_query.hpp"

namespace mg::transfer {

using Json = mg::Json;
template <class T>
using Decoded = ipc::decode::Decoded<T>;

struct DumpRequest {
  std::string conn_id;
  std::string db;
  std::optional<std::string> coll;
  std::optional<std::string> filter;
  std::string out_dir;
  bool gzip = false;
  std::string job_id;
};

struct ExportRequest {
  std::string conn_id;
  std::string db;
  std::string coll;
  std::string path;
  std::string format;
  std::optional<query::FindQuery> query;
  std::optional<std::string> pipeline;
  std::optional<std::vector<std::string>> fields;
  std::optional<std::string> ejson;
  std::string job_id;
};

// One restorable entry of a dump, as restore_inspect lists it.
struct DumpFileEntry {
  std::string source_db;
  std::string source_coll;
  std::optional<std::string> file;
  std::optional<std::string> metadata_file;
  std::uint64_t size = 0;
  bool gzip = false;
  bool has_metadata = false;
  bool is_view = false;
  bool buckets = false;
  // Why this entry cannot be restored as it is (a message key), or none.
  std::optional<std::string> problem;
  // The folder holds a dump that did not finish.
  bool unfinished = false;
};

// An inspected entry sent back with its target.
struct RestoreItem {
  std::string target_db;
  std::string target_coll;
  DumpFileEntry entry;
};

struct RestoreRequest {
  std::string conn_id;
  std::vector<RestoreItem> items;
  bool drop_first = false;
  bool restore_indexes = true;
  std::string job_id;
};

// How an import file is read.
struct ReadOptions {
  std::string format;
  std::optional<std::string> delimiter;
  // Column name to type name, in the order given.
  std::optional<std::vector<std::pair<std::string, std::string>>> field_types;
  bool ignore_empty = false;
};

struct ImportRequest {
  std::string conn_id;
  std::string db;
  std::string coll;
  std::string path;
  bool stop_on_error = false;
  bool drop_first = false;
  std::string job_id;
  ReadOptions options;
};

// The requests' records, for the argument records below.
const ipc::record::RecordSpec<DumpRequest>& record_spec(std::type_identity<DumpRequest>);
const ipc::record::RecordSpec<ExportRequest>& record_spec(std::type_identity<ExportRequest>);
const ipc::record::RecordSpec<RestoreRequest>& record_spec(std::type_identity<RestoreRequest>);
const ipc::record::RecordSpec<ReadOptions>& record_spec(std::type_identity<ReadOptions>);
const ipc::record::RecordSpec<ImportRequest>& record_spec(std::type_identity<ImportRequest>);

Decoded<DumpRequest> decode_dump_request(const Json& value);
Decoded<ExportRequest> decode_export_request(const Json& value);
Decoded<RestoreRequest> decode_restore_request(const Json& value);
Decoded<ReadOptions> decode_read_options(const Json& value);
Decoded<ImportRequest> decode_import_request(const Json& value);

struct DumpedCollection {
  std::string name;
  std::string kind;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

struct DumpResult {
  std::string path;
  std::vector<DumpedCollection> collections;
  std::uint64_t total_docs = 0;
};

struct RestoredItem {
  std::string target_db;
  std::string target_coll;
  std::uint64_t inserted = 0;
  std::uint64_t failed = 0;
  std::uint64_t indexes = 0;
  bool is_view = false;
};

struct DumpRestoreResult {
  std::uint64_t inserted = 0;
  std::uint64_t failed = 0;
  std::vector<AppError> errors;
  bool cancelled = false;
  std::vector<RestoredItem> collections;
  // Documents whose outcome a cancel left unknown: sent whole, not
  // answered; stored or not. Counted neither in `inserted` nor in `failed`.
  std::uint64_t unknown = 0;
};

struct ExportResult {
  std::uint64_t count = 0;
  std::string path;
  // CSV without `fields`: columns first seen after the sampled documents,
  // whose values are not in the file (at most kMaxDroppedColumns names).
  std::vector<std::string> dropped_columns;
};

inline constexpr std::size_t kMaxDroppedColumns = 100;

struct ImportResult {
  std::uint64_t inserted = 0;
  std::uint64_t failed = 0;
  std::vector<AppError> errors;
  bool cancelled = false;
  // The 1-based line where reading stopped before the end of the file.
  std::optional<std::uint64_t> stopped_at_line;
  // Documents whose outcome a cancel left unknown, as in DumpRestoreResult.
  std::uint64_t unknown = 0;
};

struct ImportPreview {
  std::vector<std::string> headers;
  std::vector<Json> docs;
  std::vector<AppError> errors;
};

// The arguments of the transfer commands (rows in transfer/commands.cpp).
// {request}: dump_start.
struct DumpStartArgs {
  DumpRequest request;
};
// {request}: export_collection.
struct ExportCollectionArgs {
  ExportRequest request;
};
// {path}: restore_inspect.
struct RestoreInspectArgs {
  std::string path;
};
// {request}: restore_start.
struct RestoreStartArgs {
  RestoreRequest request;
};
// {request}: import_file.
struct ImportFileArgs {
  ImportRequest request;
};
// {path, options, limit}: preview_import_file.
struct PreviewImportArgs {
  std::string path;
  ReadOptions options;
  std::optional<std::uint64_t> limit;
};
// {jobId}: cancel_job.
struct CancelJobArgs {
  std::string job_id;
};
const ipc::record::RecordSpec<DumpStartArgs>& record_spec(std::type_identity<DumpStartArgs>);
const ipc::record::RecordSpec<ExportCollectionArgs>& record_spec(std::type_identity<ExportCollectionArgs>);
const ipc::record::RecordSpec<RestoreInspectArgs>& record_spec(std::type_identity<RestoreInspectArgs>);
const ipc::record::RecordSpec<RestoreStartArgs>& record_spec(std::type_identity<RestoreStartArgs>);
const ipc::record::RecordSpec<ImportFileArgs>& record_spec(std::type_identity<ImportFileArgs>);
const ipc::record::RecordSpec<PreviewImportArgs>& record_spec(std::type_identity<PreviewImportArgs>);
const ipc::record::RecordSpec<CancelJobArgs>& record_spec(std::type_identity<CancelJobArgs>);

const ipc::ReplySpec<DumpFileEntry>& reply_spec(std::type_identity<DumpFileEntry>);
const ipc::ReplySpec<DumpedCollection>& reply_spec(std::type_identity<DumpedCollection>);
const ipc::ReplySpec<DumpResult>& reply_spec(std::type_identity<DumpResult>);
const ipc::ReplySpec<RestoredItem>& reply_spec(std::type_identity<RestoredItem>);
const ipc::ReplySpec<DumpRestoreResult>& reply_spec(std::type_identity<DumpRestoreResult>);
const ipc::ReplySpec<ExportResult>& reply_spec(std::type_identity<ExportResult>);
const ipc::ReplySpec<ImportResult>& reply_spec(std::type_identity<ImportResult>);
const ipc::ReplySpec<ImportPreview>& reply_spec(std::type_identity<ImportPreview>);
using ipc::replies::to_json;
DumpFileEntry json_sample(std::type_identity<DumpFileEntry>);
DumpedCollection json_sample(std::type_identity<DumpedCollection>);
DumpResult json_sample(std::type_identity<DumpResult>);
RestoredItem json_sample(std::type_identity<RestoredItem>);
DumpRestoreResult json_sample(std::type_identity<DumpRestoreResult>);
ExportResult json_sample(std::type_identity<ExportResult>);
ImportResult json_sample(std::type_identity<ImportResult>);
ImportPreview json_sample(std::type_identity<ImportPreview>);

// Errors a job collects are kept to this many; the counts go on.
inline constexpr std::size_t kMaxErrors = 50;
// Appends `error` unless the list already holds kMaxErrors.
void push_capped_error(std::vector<AppError>& errors, const AppError& error);

}  // namespace mg::transfer
