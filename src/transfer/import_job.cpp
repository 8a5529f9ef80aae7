#include "transfer/import_job.hpp"

#include <bson/bson.h>

#include <utility>

#include "bson/extended_json.hpp"
#include "core/owned_thread.hpp"
#include "platform/env.hpp"
#include "state/app_state.hpp"
#include "transfer/byte_queue.hpp"
#include "transfer/handlers.hpp"
#include "transfer/import_parser.hpp"
#include "transfer/insert_pipeline.hpp"
#include "transfer/left_work_keeper.hpp"
#include "transfer/own_call.hpp"
#include "transfer/server_ops.hpp"

namespace mg::transfer {
namespace {

// The parsed documents waiting for a batch, and a batch, are bounded by
// bytes as well as by count: a file of large documents must not fill memory.
// A batch holds at most 1000 documents (the index of a refused document
// that the result reports is its place within its batch), and is sent once
// it holds 16 MiB, counting the document that reaches the limit. Batches go
// one after another, each once the one before it is answered, so the
// collection gets the file's order; the next is parsed and built meanwhile.
// Memory: at most 8 MiB read ahead, the batch being built, the one waiting
// and the one on its way (InsertPipeline::kMostBytesOnTheirWay together,
// 48 MiB, or one larger batch), plus the driver's copy of the one in flight.
constexpr std::size_t kImportQueueBytes = std::size_t{8} * 1024 * 1024;
constexpr std::size_t kImportBatchDocs = 1000;
constexpr std::size_t kImportBatchBytes = std::size_t{16} * 1024 * 1024;

using ImportItem = Result<bson::Document>;

void record_failure(ImportResult& result, const AppError& error) {
  ++result.failed;
  push_capped_error(result.errors, error);
}

// Integers that a double cannot hold exactly go out as {"$numberLong": "..."}:
// the page reads JSON numbers as doubles and would show them rounded.
void keep_exact_integers(Json& value) {
  constexpr std::int64_t kLargestExact = (std::int64_t{1} << 53) - 1;
  if (value.is_structured()) {
    for (auto& child : value) keep_exact_integers(child);
  } else if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(kLargestExact)) value = Json{{"$numberLong", std::to_string(n)}};
  } else if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n > kLargestExact || n < -kLargestExact) value = Json{{"$numberLong", std::to_string(n)}};
  }
}

std::size_t weight(const ImportItem& item) { return item ? item->get().len : 256; }

// What an import's fences are called.
FenceAs as_import() { return FenceAs{mongo::Writer::import}; }

// What became of one step of the import: it goes on with the next one, or
// stops (the file is read to its end, the job is cancelled, with `cancelled`
// set in the result, or a failure ends it under stop-on-error); an error
// ends the job.
enum class StepEnd { next, stop };

// What the steps of one import share.
struct ImportRun {
  const ImportRequest& request;
  const JobContext& job;
  ImportResult& result;
  ByteQueue<ImportItem>& queue;
  // Items taken from the parser so far.
  std::uint64_t received = 0;
  // Set when a batch's failure ends the import under stop-on-error.
  bool stop = false;
};

// The first step: the wait for the fences of the target, then its drop.
Result<StepEnd> clear_target(mongo::Client& client, const ImportRequest& request, const JobContext& job,
                             ImportResult& result) {
  // What a cancelled job left on its way into the collection lands before
  // this job drops or writes it.
  if (auto fenced = wait_for_fences(*client.fences(), request.db, request.coll, mongo::Writer::import, job.token,
                                    [&] { job.report_waiting("fence", 0, std::nullopt, 0); });
      !fenced) {
    if (fenced.error().code() != "job.cancelled") return fail(std::move(fenced).error());
    result.cancelled = true;
    return StepEnd::stop;
  }
  if (request.drop_first) {
    auto dropped = own_call<void>(
        client, job.keeper, job.token,
        [db = request.db, coll = request.coll](mongo::Lease& lease) { return drop_collection(lease, db, coll); },
        CallTarget{request.db, request.coll, as_import()});
    if (!dropped) {
      if (!job.token.is_cancelled()) return fail(std::move(dropped).error());
      result.cancelled = true;
      return StepEnd::stop;
    }
  }
  return StepEnd::next;
}

// Counts what the server made of a batch of `n` documents, and reports the
// progress.
void count_batch(ImportRun& run, std::uint64_t n, const BatchOutcome& outcome) {
  ImportResult& result = run.result;
  if (outcome.bulk_failed) {
    const auto& failures = outcome.failures;
    if (run.request.stop_on_error) {
      if (!failures.empty()) result.inserted += failures.front().index;
    } else {
      result.inserted += n - failures.size();
    }
    for (const auto& f : failures) {
      record_failure(result, AppError("import.docFailed").with_param("index", f.index).with_detail(f.message));
    }
    // A write-concern error holds no per-document failure: listed, not
    // counted as a failed record.
    if (outcome.write_concern) push_capped_error(result.errors, *outcome.write_concern);
    if (run.request.stop_on_error) {
      run.stop = true;
      return;
    }
  } else {
    result.inserted += n;
  }
  run.job.report(result.inserted, std::nullopt, result.failed);
}

// One batch: items taken from the parser until the batch is full or the
// file ends, records that do not parse counted as they come, then the batch
// handed to the pipeline.
Result<StepEnd> import_batch(ImportRun& run, InsertPipeline& pipeline) {
  ImportResult& result = run.result;
  InsertBatch batch;
  while (!run.stop) {
    if (run.received++ % 256 == 0) TRY(run.job.check_connected());
    auto item = run.queue.receive(run.job.token);
    if (item.status() == ReceiveStatus::cancelled) {
      result.cancelled = true;
      return StepEnd::stop;
    }
    const bool done = item.status() == ReceiveStatus::closed;
    if (item) {
      if (!*item) {
        AppError error = std::move(*item).error();
        if (run.request.stop_on_error) {
          // Reading stops at this record: say where, when the record has a
          // line of its own.
          if (auto line = error.params().find("line"); line != error.params().end()) {
            result.stopped_at_line = std::stoull(line->second);
          }
          record_failure(result, error);
          return StepEnd::stop;
        }
        record_failure(result, error);
      } else {
        batch.add((*item)->get());
      }
    }
    if (batch.size() >= kImportBatchDocs || batch.bytes() >= kImportBatchBytes || (done && !batch.empty())) {
      if (auto s = pipeline.submit(std::move(batch)); !s) {
        if (!run.job.token.is_cancelled()) return fail(std::move(s).error());
        result.cancelled = true;
        return StepEnd::stop;
      }
      return done ? StepEnd::stop : StepEnd::next;
    }
    if (done) return StepEnd::stop;
  }
  return StepEnd::stop;
}

}  // namespace

Result<ImportResult> import_body(mongo::Client& client, const ImportRequest& request, const JobContext& job) {
  ImportResult result;
  if (TRY(clear_target(client, request, job, result)) == StepEnd::stop) return result;

  ByteQueue<ImportItem> queue(kImportQueueBytes);
  Result<std::vector<std::string>> parse_result = std::vector<std::string>();
  std::optional<std::uint64_t> stopped_at_line;
  auto started = OwnedThread::start("mg-import-parse", [&] {
    parse_result = parse_import_file(
        request.path, request.options,
        [&](ImportItem item) {
          if (job.token.is_cancelled()) return false;
          const std::size_t bytes = weight(item);
          return queue.send(std::move(item), bytes, job.token) == SendResult::sent;
        },
        &job.token, &stopped_at_line);
    queue.close();
  });
  if (!started) return fail(std::move(started).error());
  OwnedThread parser = std::move(*started);
  // Joined on every way out, its queue closed first; closed too when the
  // parser fails by throwing, so that the import ends (with that failure)
  // instead of waiting for it.
  parser.set_stop([&] { queue.close(); });
  auto stop_parser = [&] {
    queue.close();
    parser.join();
  };

  ImportRun run{request, job, result, queue};
  InsertPipeline pipeline(
      client, job.keeper, request.db, request.coll,
      request.stop_on_error ? InsertOrder::ordered : InsertOrder::unordered, job.token,
      [&run](std::uint64_t n, const BatchOutcome& outcome) { count_batch(run, n, outcome); }, as_import());
  for (;;) {
    auto step = import_batch(run, pipeline);
    if (!step) {
      stop_parser();
      return fail(pipeline.ended_by(std::move(step).error()));
    }
    if (*step == StepEnd::stop) break;
  }
  stop_parser();
  const Status finished = pipeline.finish();
  result.unknown = pipeline.unknown();
  // Batches whose link broke once they were sent may land all the same.
  if (!finished) return fail(pipeline.ended_by(finished.error()));
  if (auto failed = parser.failure()) return fail(std::move(*failed));
  // A cancel while the last batches were on their way.
  if (job.token.is_cancelled()) result.cancelled = true;
  if (!result.stopped_at_line && !result.cancelled) result.stopped_at_line = stopped_at_line;
  if (!parse_result && !(result.cancelled && parse_result.error().code() == "job.cancelled")) {
    record_failure(result, parse_result.error());
  }
  job.report(result.inserted, result.inserted, result.failed);
  return result;
}

Result<ImportPreview> preview_import(const std::string& path, const ReadOptions& options, std::uint64_t limit) {
  ImportPreview preview;
  auto headers = parse_import_file(path, options, [&](Result<bson::Document> item) {
    if (item) {
      preview.docs.push_back(bson::to_json(*item, bson::JsonMode::relaxed));
      keep_exact_integers(preview.docs.back());
    } else {
      preview.errors.push_back(std::move(item).error());
    }
    return preview.docs.size() + preview.errors.size() < limit;
  });
  if (!headers) return fail(std::move(headers).error());
  preview.headers = std::move(*headers);
  return preview;
}

// Command handlers (rows in transfer/commands.cpp).

ipc::Answer<ImportResult> import_file_command(ipc::Invocation& in, const ImportFileArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  const ImportRequest& request = args.request;
  TRY(check_path(request.path));
  auto client = TRY(state::client_by_conn_id(*state, request.conn_id));
  auto env = ARG(in.state<platform::Env>("env"));
  auto keeper = ARG(in.state<LeftWorkKeeper>("keeper"));
  return run_job(in, *state, *env->files, *keeper, request.job_id, request.conn_id, client,
                 [&](const JobContext& job) { return import_body(*client, request, job); });
}

ipc::Answer<ImportPreview> preview_import_file_command(ipc::Invocation& /*in*/, const PreviewImportArgs& args) {
  TRY(check_path(args.path));
  return preview_import(args.path, args.options, args.limit.value_or(20));
}

}  // namespace mg::transfer
