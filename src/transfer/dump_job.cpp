/*
 * Runs a dump from the command down to the files. dump_start_command checks the request and hands
 * dump_body to run_job; dump_body lists the collections, starts their count, opens and marks the
 * database folder, then writes one collection after another. For a collection with documents the
 * metadata file is finished first but keeps its temporary name until write_documents has committed
 * the documents file. An error at any step returns at once and leaves the cleaning up to the
 * destructors of the writers, the reader and the mark.
 */
#include "transfer/dump_job.hpp"

#include <bson/bson.h>

#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"
#include "platform/env.hpp"
#include "query/shell_syntax.hpp"
#include "query/text.hpp"
#include "query/to_bson.hpp"
#include "state/app_state.hpp"
#include "state/job_runner.hpp"
#include "transfer/cursor_reader.hpp"
#include "transfer/dump_folder.hpp"
#include "transfer/dump_format.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/file_stream.hpp"
#include "transfer/handlers.hpp"
#include "transfer/own_call.hpp"
#include "transfer/reply_size.hpp"
#include "transfer/server_ops.hpp"
#include "transfer/side_total.hpp"

namespace mg::transfer {
namespace {

// Turns counts per collection into a running total for the whole dump. finished holds the
// documents of the collections already written: after one of 700, the 300th document of the next
// makes 1000 and is reported.
struct Progress {
  const JobContext& job;
  std::unique_ptr<SideTotal> total;
  std::uint64_t finished = 0;

  std::optional<std::uint64_t> total_now() const { return total ? total->get() : std::nullopt; }
  void after_document(std::uint64_t count) const {
    const std::uint64_t running = finished + count;
    if (running % 1000 == 0) job.report(running, total_now(), 0);
  }
};

Result<bson::Document> dump_filter(const DumpRequest& request) {
  // A filter without a collection is ignored, so a whole database is dumped unfiltered. An absent
  // or blank filter gives an empty document, which matches every document.
  if (!request.coll || !request.filter) return bson::Document();
  std::string_view trimmed = query::text::trim_blanks(*request.filter);
  if (trimmed.empty()) return bson::Document();
  query::Document parsed = TRY(query::parse_shell_object(trimmed));
  return query::to_bson(parsed);
}

// A finished metadata file, still under its temporary name: it replaces an
// older one only together with its documents file, so that a dump that
// stops never leaves a new metadata file beside an old documents file.
Result<FileWriter> write_metadata(const UserFolder& folder, const std::string& name, bool gzip, std::string_view text) {
  FileWriter writer = TRY(open_dump_writer(folder, name, gzip));
  TRY(writer.write(text));
  TRY(writer.finish());
  return writer;
}

// Writes one collection's documents; returns the count.
Result<std::uint64_t> write_documents(mongo::Client& client, const std::string& db, const std::string& name,
                                      const bson::Document& filter, const UserFolder& folder,
                                      const std::string& file_name, bool gzip, Progress& progress,
                                      FileWriter& metadata) {
  // Open is a std::function, which needs a copyable closure, and it runs on the reader thread; so
  // the closure holds its own names and shares a copy of the filter.
  auto shared_filter = std::make_shared<bson::Document>(bson::Document::copy_of(filter.get()));
  CursorReader reader(client, progress.job.keeper, db, name, [db, name, shared_filter](mongo::Lease lease) {
    bson::Document opts;
    ReplySizer::add_first_batch(opts.mutable_get());
    return mongo::Cursor::find(std::move(lease), db, name, shared_filter->get(), &opts.get());
  });
  FileWriter writer = TRY(open_dump_writer(folder, file_name, gzip));
  std::uint64_t count = 0;
  for (;;) {
    // Also true at count 0, so a lost connection is noticed before the first read and then at
    // every 256th document.
    if (count % 256 == 0) TRY(progress.job.check_connected());
    const bson_t* doc = TRY(reader.next(progress.job.token));
    if (doc == nullptr) break;
    // doc is valid only until the following next(), so its bytes go to the writer within this
    // round.
    TRY(writer.write(bson_get_data(doc), doc->len));
    ++count;
    progress.after_document(count);
  }
  // Both files keep their temporary names up to here, so a failure in the loop leaves an older
  // pair as it was.
  TRY(writer.commit());
  TRY(metadata.commit());
  return count;
}

}  // namespace

Result<DumpResult> dump_body(mongo::Client& client, const DumpRequest& request, const JobContext& job) {
  // The filter is parsed first, so that a syntax error is reported before the server is asked
  // anything.
  bson::Document filter = TRY(dump_filter(request));

  std::vector<bson::Document> entries = TRY(own_call<std::vector<bson::Document>>(
      client, job.keeper, job.token, [db = request.db, coll = request.coll](mongo::Lease& lease) {
        return list_collection_entries(lease, db, coll);
      }));
  std::erase_if(entries, [](const bson::Document& e) {
    auto name = entry_name(e);
    // Each entry that is left has a text name, which the dereferences of entry_name below rely on.
    return !name || name->starts_with("system.");
  });
  if (request.coll && entries.empty()) {
    return fail(AppError("tools.collNotFound").with_param("ns", request.db + "." + *request.coll));
  }
  sort_dump_entries(entries);

  std::vector<std::string> counted;
  for (const auto& entry : entries) {
    // Views get no documents file, so their documents must not enter the total.
    if (entry_type(entry) != "view") counted.push_back(*entry_name(entry));
  }
  Progress progress{job, std::make_unique<SideTotal>(client, job.keeper, request.db, std::move(counted),
                                                     bson::Document::copy_of(filter.get()), std::nullopt)};

  // Escaping leaves dots alone, so ".." would name the parent of the output folder. A slash needs
  // no check here, as it turns into %2f.
  if (request.db.empty() || request.db == "." || request.db == "..") {
    return fail(AppError("io").with_detail("the database name \"" + request.db + "\" cannot name a folder"));
  }
  TRY(check_dump_folder(request.out_dir, job.files));
  const UserFolder folder = TRY(open_dump_folder(request.out_dir, escape_dump_file_name(request.db), job.files));
  const std::string suffix = request.gzip ? ".gz" : "";
  // Declared after folder, so it is destroyed before the folder it points at. From here on an
  // early return leaves the mark of a whole-database dump in place.
  UnfinishedMark mark = TRY(UnfinishedMark::place(
      folder, request.coll ? UnfinishedMark::Scope::one_collection : UnfinishedMark::Scope::database));

  DumpResult result;
  result.path = folder.path().string();
  job.report(0, progress.total_now(), 0);

  for (const auto& entry : entries) {
    const std::string name = *entry_name(entry);
    const std::string kind = entry_type(entry).value_or("collection");
    const bool view = kind == "view";
    const std::string base = dump_file_base(name);
    TRY(job.check_connected());

    std::vector<bson::Document> indexes;
    if (!view) {
      indexes = TRY(own_call<std::vector<bson::Document>>(client, job.keeper, job.token,
                                                          [db = request.db, name](mongo::Lease& lease) {
                                                            bool command_failed = false;
                                                            return list_index_specs(lease, db, name, command_failed);
                                                          }));
    }
    bson::Document metadata = build_metadata(entry, indexes);
    FileWriter metadata_file =
        TRY(write_metadata(folder, base + ".metadata.json" + suffix, request.gzip, metadata_json_text(metadata)));
    if (view) {
      TRY(metadata_file.commit());
      result.collections.push_back({name, kind, 0, 0});
      continue;
    }
    const std::string file_name = base + ".bson" + suffix;
    std::uint64_t count = TRY(
        write_documents(client, request.db, name, filter, folder, file_name, request.gzip, progress, metadata_file));
    progress.finished += count;
    result.total_docs += count;
    // The size is read after the commit, from the file under its final name; with gzip it is the
    // compressed size.
    result.collections.push_back({name, kind, count, folder.file_size(file_name).value_or(0)});
  }
  if (!request.coll) mark.finished();
  // The last report gives the real count as the total too, whatever the count on the side came to.
  job.report(result.total_docs, result.total_docs, 0);
  return result;
}

// Command handlers (rows in transfer/commands.cpp).

ipc::Answer<DumpResult> dump_start_command(ipc::Invocation& in, const DumpStartArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  const DumpRequest& request = args.request;
  TRY(check_path(request.out_dir));
  auto env = ARG(in.state<platform::Env>("env"));
  // Checked before the job starts, so that a bad folder fails the command itself; dump_body checks
  // again when it runs.
  TRY(check_dump_folder(request.out_dir, *env->files));
  auto client = TRY(state::client_by_conn_id(*state, request.conn_id));
  auto keeper = ARG(in.state<LeftWorkKeeper>("keeper"));
  return run_job(in, *state, *env->files, *keeper, request.job_id, request.conn_id, client,
                 [&](const JobContext& job) { return dump_body(*client, request, job); });
}

}  // namespace mg::transfer
