/*
 * Streams documents from a server cursor into a file as a JSON array, JSON lines or CSV. The
 * command handler checks the target and starts a job whose body is export_body; that opens a
 * source (an aggregation or a find), creates the file, and hands both to write_json or write_csv.
 * Both pull documents through next_document and push bytes through one ExportWriter, which
 * buffers, counts and reports progress. Order matters at the end: the file is committed only after
 * the format writer has succeeded, so an error on the way leaves the target alone.
 */
#include "transfer/export_job.hpp"

#include <bson/bson.h>

#include "bson/extended_json.hpp"
#include "core/name_table.hpp"
#include "data/collation.hpp"
#include "data/pipeline_bson.hpp"
#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"
#include "platform/env.hpp"
#include "query/shell_syntax.hpp"
#include "query/text.hpp"
#include "query/to_bson.hpp"
#include "state/app_state.hpp"
#include "state/job_runner.hpp"
#include "transfer/csv.hpp"
#include "transfer/cursor_reader.hpp"
#include "transfer/file_stream.hpp"
#include "transfer/handlers.hpp"
#include "transfer/reply_size.hpp"
#include "transfer/side_total.hpp"

namespace mg::transfer {
namespace {

// Used twice: as the fill level at which ExportWriter flushes, and as the buffer size given to the
// file writer.
constexpr std::size_t kExportBuffer = 8192;
constexpr std::size_t kCsvSample = 500;

// `total` is null for an aggregation, and progress then carries no total. `read` counts calls to
// next_document, including the one that finds the end, so it can exceed the number of documents
// written.
struct Source {
  std::unique_ptr<CursorReader> reader;
  std::unique_ptr<SideTotal> total;
  std::uint64_t read = 0;
};

// The child is closed even when append_members fails: libbson needs every begun subdocument ended
// before the parent is used again. The error is returned only after that.
Status append_document(bson_t* out, const char* key, const query::Document& doc) {
  bson_t child;
  bson_append_document_begin(out, key, -1, &child);
  Status appended = query::append_members(doc, &child);
  bson_append_document_end(out, &child);
  return appended;
}

// A pipeline that is more than blanks wins, and `request.query` is then ignored; otherwise a find
// runs, with a default query when none is given. Parsing and conversion errors return from here,
// before any reader exists.
Result<Source> open_source(mongo::Client& client, LeftWorkKeeper& keeper, const ExportRequest& request) {
  const std::string db = request.db;
  const std::string coll = request.coll;
  if (request.pipeline && !query::text::trim_blanks(*request.pipeline).empty()) {
    auto stages = TRY(query::parse_shell_pipeline(*request.pipeline));
    // Shared with the closure below, which needs the BSON to stay alive after this function has
    // returned.
    auto pipeline = std::make_shared<bson::Document>(TRY(data::pipeline_bson(stages)));
    auto reader = std::make_unique<CursorReader>(client, keeper, db, coll, [db, coll, pipeline](mongo::Lease lease) {
      bson::Document opts;
      // Lets the server spill large sorts and groups to disk instead of failing at its memory
      // limit.
      BSON_APPEND_BOOL(opts.mutable_get(), "allowDiskUse", true);
      ReplySizer::add_first_batch(opts.mutable_get());
      return mongo::Cursor::aggregate(std::move(lease), db, coll, pipeline->get(), &opts.get());
    });
    return Source{std::move(reader), nullptr};
  }
  query::PreparedFind prepared = TRY(query::prepare_find_query(request.query.value_or(query::FindQuery{})));
  bson::Document filter = TRY(query::to_bson(prepared.filter));
  auto opts = std::make_shared<bson::Document>();
  bson_t* o = opts->mutable_get();
  if (prepared.projection) TRY(append_document(o, "projection", *prepared.projection));
  if (prepared.sort) TRY(append_document(o, "sort", *prepared.sort));
  if (prepared.collation) {
    query::Document collation = TRY(data::collation_options(*prepared.collation));
    TRY(append_document(o, "collation", collation));
  }
  if (auto skip = prepared.server_skip()) BSON_APPEND_INT64(o, "skip", *skip);
  if (prepared.limit) BSON_APPEND_INT64(o, "limit", *prepared.limit);
  // A negative limit asks for one reply: its size is the limit's.
  if (!prepared.limit || *prepared.limit >= 0) ReplySizer::add_first_batch(o);
  // The reader gets its own copy because `filter` itself is moved into the SideTotal further down.
  auto shared_filter = std::make_shared<bson::Document>(bson::Document::copy_of(filter.get()));
  auto reader =
      std::make_unique<CursorReader>(client, keeper, db, coll, [db, coll, shared_filter, opts](mongo::Lease lease) {
        return mongo::Cursor::find(std::move(lease), db, coll, shared_filter->get(), &opts->get());
      });
  std::optional<std::uint64_t> cap;
  // The sign is tested before the cast: -5 as an unsigned 64-bit number would be a cap of
  // 18446744073709551611. A negative limit leaves the total uncapped.
  if (prepared.limit && *prepared.limit >= 0) cap = static_cast<std::uint64_t>(*prepared.limit);
  auto total = std::make_unique<SideTotal>(client, keeper, request.db, std::vector<std::string>{request.coll},
                                           std::move(filter), cap);
  return Source{std::move(reader), std::move(total)};
}

// The shared document wait: cancellation and the connection first, then
// the cursor.
Result<const bson_t*> next_document(Source& source, const JobContext& job) {
  // The post-increment makes the connection check run on the first call, then on calls 257, 513
  // and so on. The cancellation token goes along with every call.
  if (source.read++ % 256 == 0) TRY(job.check_connected());
  return source.reader->next(job.token);
}

// Holds `job` and `total` without owning them, so both must outlive the writer.
class ExportWriter {
 public:
  ExportWriter(FileWriter file, const JobContext& job, const SideTotal* total)
      : file_(std::move(file)), job_(job), total_(total) {}

  // The threshold is tested after appending, so a flush can be larger than it: 8000 bytes waiting
  // plus a 500-byte record go out as 8500 in one write.
  Status write(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= kExportBuffer) return flush();
    return {};
  }
  // The buffer is emptied even when the write failed; callers stop at the error, so nothing is
  // retried.
  Status flush() {
    Status s = file_.write(buffer_);
    buffer_.clear();
    return s;
  }
  // Called once a document's bytes were accepted, though they may still sit in the buffer. Reports
  // go out at 1000, 2000 and so on.
  void counted() {
    ++count_;
    if (count_ % 1000 == 0) job_.report(count_, total_ != nullptr ? total_->get() : std::nullopt, 0);
  }
  std::uint64_t count() const { return count_; }
  // The flush must come first, or the last buffered bytes would be missing from the committed
  // file. The closing report uses the count as its own total, so progress ends at, say, 1234 of
  // 1234 whatever total was reported before.
  Status commit() {
    TRY(flush());
    TRY(file_.commit());
    job_.report(count_, count_, 0);
    return {};
  }

 private:
  FileWriter file_;
  const JobContext& job_;
  const SideTotal* total_;
  std::string buffer_;
  std::uint64_t count_ = 0;
};

Status write_json(Source& source, ExportWriter& out, bool array, bson::JsonMode mode, const JobContext& job) {
  std::string text;
  if (array) TRY(out.write("["));
  for (;;) {
    const bson_t* doc = TRY(next_document(source, job));
    if (doc == nullptr) break;
    text.clear();
    // The separator goes before each document, so no comma trails the last one: two documents give
    // "[\nA,\nB\n]\n", none gives "[\n]\n". This relies on counted() running only after the write.
    if (array) text += out.count() == 0 ? "\n" : ",\n";
    try {
      bson::append_json_text(text, *doc, mode);
    } catch (const std::exception& e) {
      return fail(json_error(e.what()));
    }
    if (!array) text.push_back('\n');
    // A failed write is the file's failure ("io"), whatever is written.
    TRY(out.write(text));
    out.counted();
  }
  if (array) TRY(out.write("\n]\n"));
  return {};
}

// Works in two phases: documents sampled to find the header are written first, then the rest is
// streamed. With fields given, the sample stays empty and everything is streamed.
Status write_csv(Source& source, ExportWriter& out, const ExportRequest& request, const JobContext& job,
                 std::vector<std::string>& dropped) {
  std::vector<std::string> header;
  std::vector<bson::Document> sample;
  // Set when the cursor runs out during sampling, so the streaming loop does not ask it again.
  // With exactly 500 documents it stays false, and the next read finds the end.
  bool ended = false;
  const bool sampled = !request.fields || request.fields->empty();
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!sampled) {
    header = *request.fields;
  } else {
    while (sample.size() < kCsvSample) {
      const bson_t* doc = TRY(next_document(source, job));
      if (doc == nullptr) {
        ended = true;
        break;
      }
      sample.push_back(bson::Document::copy_of(*doc));
    }
    header = csv_header_of(sample);
  }
  std::string record;
  auto write_record = [&](const std::vector<std::string>& fields) -> Status {
    record.clear();
    append_csv_record(record, fields);
    return out.write(record);
  };
  TRY(write_record(header));
  for (const auto& doc : sample) {
    TRY(write_record(csv_row(header, doc)));
    out.counted();
  }
  // Frees up to 500 held documents before the long streaming phase.
  sample.clear();
  // Columns the sample did not show are not in the file; they are named in
  // the result so that no column with data goes without a word.
  // The header's names by position, looked up a row's names at a time.
  NamePositions known;
  const auto header_at = [&header](std::size_t at) -> const std::string& { return header[at]; };
  if (sampled) {
    for (std::size_t i = 0; i < header.size(); ++i) known.find_or_add(header[i], i, header_at);
  }
  NameSet seen_dropped;
  while (!ended) {
    const bson_t* doc = TRY(next_document(source, job));
    if (doc == nullptr) break;
    pairs.clear();
    // Flattened once per document, for both the search for dropped columns and the row itself.
    flatten_document("", bson::DocumentView(*doc), pairs);
    if (sampled && dropped.size() < kMaxDroppedColumns) {
      known.find_all(
          pairs.size(), [&pairs](std::size_t i) -> const std::string& { return pairs[i].first; }, header_at,
          [&](std::size_t i, std::size_t position) {
            const std::string& name = pairs[i].first;
            // The cap is tested again here because one document can bring several new names. With
            // header a,b, a document holding a and c adds c, and later documents with c add
            // nothing.
            if (dropped.size() >= kMaxDroppedColumns || position != NamePositions::kNone ||
                seen_dropped.contains(name)) {
              return;
            }
            seen_dropped.insert(name);
            dropped.push_back(name);
          });
    }
    TRY(write_record(csv_row_of(header, bson::DocumentView(*doc), pairs)));
    out.counted();
  }
  return {};
}

}  // namespace

Result<ExportResult> export_body(mongo::Client& client, const ExportRequest& request, const JobContext& job) {
  if (request.format != "json" && request.format != "jsonl" && request.format != "csv") {
    return fail(AppError("export.unknownFormat").with_param("format", request.format));
  }
  // The target is checked before the server is asked for anything.
  TRY(check_write_target(request.path));
  // Opened before the file is created, so a query that does not parse fails without a temporary
  // file.
  Source source = TRY(open_source(client, job.keeper, request));
  FileWriter file = TRY(FileWriter::create(request.path, Compression::none, kExportBuffer, job.files));
  ExportWriter out(std::move(file), job, source.total.get());
  // Any value other than "canonical" means relaxed; CSV does not use the mode.
  const bson::JsonMode mode = request.ejson == "canonical" ? bson::JsonMode::canonical : bson::JsonMode::relaxed;
  std::vector<std::string> dropped;
  Status written = request.format == "csv" ? write_csv(source, out, request, job, dropped)
                                           : write_json(source, out, request.format == "json", mode, job);
  // On failure the writer removes its temporary file; the target is as
  // it was.
  if (written) written = out.commit();
  if (!written) return fail(std::move(written).error());
  return ExportResult{out.count(), request.path, std::move(dropped)};
}

// Command handlers (rows in transfer/commands.cpp).

ipc::Answer<ExportResult> export_collection_command(ipc::Invocation& in, const ExportCollectionArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  const ExportRequest& request = args.request;
  TRY(check_path(request.path));
  // Refuses a bad target before the connection is looked up or a job started; export_body repeats
  // the check for callers that do not come through here.
  TRY(check_write_target(request.path));
  auto client = TRY(state::client_by_conn_id(*state, request.conn_id));
  auto env = ARG(in.state<platform::Env>("env"));
  auto keeper = ARG(in.state<LeftWorkKeeper>("keeper"));
  return run_job(in, *state, *env->files, *keeper, request.job_id, request.conn_id, client,
                 [&](const JobContext& job) { return export_body(*client, request, job); });
}

}  // namespace mg::transfer
