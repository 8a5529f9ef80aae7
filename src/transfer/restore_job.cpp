#include "transfer/restore_job.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <utility>

#include "bson/elements.hpp"
#include "core/owned_thread.hpp"
#include "mongo/operations.hpp"
#include "platform/env.hpp"
#include "query/text.hpp"
#include "state/app_state.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/handlers.hpp"
#include "transfer/insert_pipeline.hpp"
#include "transfer/left_work_keeper.hpp"
#include "transfer/own_call.hpp"
#include "transfer/server_ops.hpp"

namespace mg::transfer {
namespace {

// Documents read ahead, and each batch, are bounded by bytes: a file of
// large (or very compressible) documents must not fill memory. A batch is
// sent once it holds 1000 documents or 16 MiB, counting the document that
// reaches the limit: it holds less than 16 MiB before its last document.
// Batches go one after another, each once the one before it is answered,
// so the collection gets its documents in the file's order (what a capped
// collection needs, and what a user who reads a restored collection back
// expects); the next batch is read and built while one is on its way.
// Memory: at most 8 MiB read ahead, the batch being built, the one waiting
// and the one on its way (InsertPipeline::kMostBytesOnTheirWay together,
// 48 MiB, or one larger batch) with the driver's copy of the one in flight.
constexpr std::size_t kQueueBytes = std::size_t{8} * 1024 * 1024;
constexpr std::size_t kBatchDocs = 1000;
constexpr std::size_t kBatchBytes = std::size_t{16} * 1024 * 1024;

// What a restore's fences are called.
FenceAs as_restore() { return FenceAs{mongo::Writer::restore}; }

struct Totals {
  DumpRestoreResult& result;
  const JobContext& job;
  void report() const { job.report(result.inserted, std::nullopt, result.failed); }
};

Status run_create(mongo::Lease& lease, const std::string& db, const bson::Document& command) {
  auto reply = mongo::run_command(lease, db, command.get());
  if (!reply && !has_code_name(reply.error(), "NamespaceExists")) return fail(std::move(reply).error());
  return {};
}

Status documents_phase(mongo::Client& client, const RestoreItem& item, const std::string& db, const std::string& coll,
                       const std::string& ns, Totals& totals) {
  const std::string& file = *item.entry.file;
  const std::string target = item.entry.buckets ? "system.buckets." + coll : coll;
  ByteQueue<DumpMessage> queue(kQueueBytes);
  Result<void> reader_result;
  auto started = OwnedThread::start("mg-restore-read", [&] {
    reader_result = read_dump_file_blocking(file, totals.job.token, queue);
    queue.close();
  });
  if (!started) return fail(std::move(started).error());
  OwnedThread reader = std::move(*started);
  // Joined on every way out, its queue closed first; closed too when the
  // reader fails by throwing, so that the restore ends (with that failure)
  // instead of waiting for it.
  reader.set_stop([&] { queue.close(); });
  auto stop_reader = [&] {
    queue.close();
    reader.join();
  };
  InsertPipeline pipeline(
      client, totals.job.keeper, db, target, InsertOrder::unordered, totals.job.token,
      [&](std::uint64_t n, const BatchOutcome& outcome) {
        const std::uint64_t k = outcome.failures.size();
        totals.result.inserted += n - k;
        totals.result.failed += k;
        for (const auto& f : outcome.failures) {
          push_capped_error(totals.result.errors,
                            AppError("tools.docFailed").with_param("ns", ns).with_detail(f.message));
        }
        // Stored but not confirmed: counted as written, the reason listed.
        if (outcome.write_concern) {
          push_capped_error(totals.result.errors, AppError(*outcome.write_concern).with_param("ns", ns));
        }
        totals.report();
      },
      as_restore(), coll);
  InsertBatch batch;
  for (std::uint64_t received = 0;; ++received) {
    if (received % 256 == 0) {
      if (auto connected = totals.job.check_connected(); !connected) {
        stop_reader();
        return fail(pipeline.ended_by(connected.error(), totals.result.unknown));
      }
    }
    auto message = queue.receive(totals.job.token);
    if (message.status() == ReceiveStatus::cancelled) {
      totals.result.cancelled = true;
      break;
    }
    const bool done = message.status() == ReceiveStatus::closed;
    if (message) {
      if (*message) {
        batch.add(**message);
      } else {
        push_capped_error(totals.result.errors, std::move(*message).error().with_param("file", file));
      }
    }
    if (batch.size() >= kBatchDocs || batch.bytes() >= kBatchBytes || (done && !batch.empty())) {
      if (auto s = pipeline.submit(std::exchange(batch, InsertBatch())); !s) {
        if (totals.job.token.is_cancelled()) {
          totals.result.cancelled = true;
          break;
        }
        stop_reader();
        return fail(pipeline.ended_by(s.error(), totals.result.unknown));
      }
    }
    if (done) break;
  }
  stop_reader();
  const Status finished = pipeline.finish();
  totals.result.unknown += pipeline.unknown();
  // Batches whose link broke once they were sent may land all the same.
  if (!finished) return fail(with_unknown(finished.error(), totals.result.unknown));
  if (auto failed = reader.failure()) return fail(std::move(*failed).with_param("file", file));
  // A cancel while the last batches were on their way.
  if (totals.job.token.is_cancelled()) totals.result.cancelled = true;
  if (!reader_result)
    push_capped_error(totals.result.errors, std::move(reader_result).error().with_param("file", file));
  return {};
}

Status create_indexes(mongo::Lease& lease, const std::string& db, const std::string& coll,
                      const std::vector<bson::Document>& specs, bool with_version) {
  bson::Document command;
  bson_t* c = command.mutable_get();
  bson_append_utf8(c, "createIndexes", 13, coll.data(), static_cast<int>(coll.size()));
  bson_t array;
  BSON_APPEND_ARRAY_BEGIN(c, "indexes", &array);
  for (std::uint32_t i = 0; i < specs.size(); ++i) {
    char key_buf[16];
    const char* key = nullptr;
    std::size_t len = bson_uint32_to_string(i, &key, key_buf, sizeof key_buf);
    bson_t spec;
    bson_append_document_begin(&array, key, static_cast<int>(len), &spec);
    for (const bson_iter_t& el : bson::elements(specs[i])) {
      if (!with_version && bson::key_of(el) == "v") continue;
      bson_append_iter(&spec, bson_iter_key(&el), static_cast<int>(bson_iter_key_len(&el)), &el);
    }
    bson_append_document_end(&array, &spec);
  }
  bson_append_array_end(c, &array);
  auto reply = mongo::run_command(lease, db, command.get());
  if (!reply) return fail(std::move(reply).error());
  return {};
}

}  // namespace

Status read_dump_file_blocking(const std::string& path, const CancelToken& token, ByteQueue<DumpMessage>& queue) {
  FileReader reader = TRY(open_dump_file(path));
  std::uint64_t offset = 0;
  for (;;) {
    if (token.is_cancelled()) return {};
    auto doc = read_bson_document(reader, offset);
    if (!doc) {
      (void)queue.send(DumpMessage(std::unexpected(std::move(doc).error())), 256, token);
      return {};
    }
    if (!*doc) return {};
    const std::size_t bytes = (*doc)->size();
    if (queue.send(DumpMessage(std::move(**doc)), bytes, token) != SendResult::sent) return {};
  }
}

namespace {

// What became of one item: the restore goes on with the next one, or stops
// (cancelled: `cancelled` is set in the result); an error ends the job.
enum class ItemEnd { next, stop };

// One item of the restore: the wait for its fence, its drop, its create,
// its documents and its indexes, counted into `totals`.
Result<ItemEnd> restore_item(mongo::Client& client, const RestoreRequest& request, const RestoreItem& item,
                             Totals& totals) {
  DumpRestoreResult& result = totals.result;
  const JobContext& job = totals.job;
  // Each server call runs on a connection of its own, so that a cancel
  // does not wait for it: a call that ends cancelled stops the restore.
  auto stopped = [&] {
    if (!job.token.is_cancelled()) return false;
    result.cancelled = true;
    return true;
  };
  if (stopped()) return ItemEnd::stop;
  TRY(job.check_connected());
  const std::string db(query::text::trim_blanks(item.target_db));
  const std::string coll(query::text::trim_blanks(item.target_coll));
  if (db.empty() || coll.empty()) {
    return fail(AppError("tools.badTarget").with_param("ns", item.entry.source_db + "." + item.entry.source_coll));
  }
  const std::string ns = db + "." + coll;
  if (item.entry.problem && problem_blocks_restore(*item.entry.problem)) {
    push_capped_error(result.errors, AppError(*item.entry.problem).with_param("ns", ns));
    return ItemEnd::next;
  }
  DumpMetadata metadata;
  metadata.type.clear();
  if (item.entry.metadata_file) {
    // A bad metadata file fails its own collection only.
    auto parsed = parse_metadata(*item.entry.metadata_file);
    if (!parsed) {
      push_capped_error(result.errors, std::move(parsed).error().with_param("ns", ns));
      return ItemEnd::next;
    }
    metadata = std::move(*parsed);
  }
  const bool view = item.entry.is_view || metadata.type == "view";
  // A collection without its documents file is what a stopped dump leaves:
  // it never empties the target, and the result says so.
  const bool incomplete = !view && !item.entry.file;
  if (incomplete) push_capped_error(result.errors, AppError("tools.incompleteEntry").with_param("ns", ns));
  // What a cancelled job left on its way into the collection lands before
  // this job drops or writes it.
  if (auto fenced = wait_for_fences(*client.fences(), db, coll, mongo::Writer::restore, job.token,
                                    [&] { job.report_waiting("fence", result.inserted, std::nullopt, result.failed); });
      !fenced) {
    if (fenced.error().code() != "job.cancelled") return fail(std::move(fenced).error());
    result.cancelled = true;
    return ItemEnd::stop;
  }
  if (request.drop_first && !incomplete) {
    auto dropped = own_call<void>(
        client, job.keeper, job.token, [db, coll](mongo::Lease& lease) { return drop_collection(lease, db, coll); },
        CallTarget{db, coll, as_restore()});
    if (!dropped && stopped()) return ItemEnd::stop;
    if (!dropped) return fail(std::move(dropped).error());
  }
  // The collection is created from its metadata even when no document
  // follows, so that an empty collection survives a dump and a restore.
  const bool must_create = view || !metadata.options.empty() || item.entry.buckets;
  auto create_command = std::make_shared<bson::Document>(build_create_command(coll, metadata.options));
  if (auto created = own_call<void>(
          client, job.keeper, job.token,
          [db, create_command](mongo::Lease& lease) { return run_create(lease, db, *create_command); },
          CallTarget{db, coll, as_restore()});
      !created) {
    if (stopped()) return ItemEnd::stop;
    push_capped_error(result.errors, std::move(created).error().with_param("ns", ns));
    if (must_create) return ItemEnd::next;
  }
  RestoredItem entry{db, coll, 0, 0, 0, view};
  if (view) {
    result.collections.push_back(entry);
    return ItemEnd::next;
  }
  if (item.entry.file) {
    const std::uint64_t inserted_before = result.inserted;
    const std::uint64_t failed_before = result.failed;
    TRY(documents_phase(client, item, db, coll, ns, totals));
    entry.inserted = result.inserted - inserted_before;
    entry.failed = result.failed - failed_before;
  }
  if (result.cancelled) {
    result.collections.push_back(entry);
    return ItemEnd::stop;
  }
  if (request.restore_indexes) {
    std::vector<bson::Document> specs;
    for (const auto& spec : metadata.indexes) {
      if (auto kept = filter_index_spec(spec)) specs.push_back(std::move(*kept));
    }
    if (!specs.empty()) {
      auto shared_specs = std::make_shared<const std::vector<bson::Document>>(std::move(specs));
      auto created = own_call<void>(
          client, job.keeper, job.token,
          [db, coll, shared_specs](mongo::Lease& lease) -> Status {
            auto first = create_indexes(lease, db, coll, *shared_specs, /*with_version=*/true);
            // Some MongoDB-compatible servers refuse the index version field;
            // the server picks its own version when it is left out.
            // The retry's refusal, when it fails too, is the one to report:
            // the first only says the version field was not understood.
            if (!first) return create_indexes(lease, db, coll, *shared_specs, /*with_version=*/false);
            return first;
          },
          CallTarget{db, coll, as_restore()});
      if (!created && stopped()) {
        result.collections.push_back(entry);
        return ItemEnd::stop;
      }
      if (created) {
        entry.indexes = shared_specs->size();
      } else {
        push_capped_error(result.errors,
                          AppError("tools.indexFailed").with_param("ns", ns).with_detail(created.error()));
      }
    }
  }
  result.collections.push_back(entry);
  return ItemEnd::next;
}

}  // namespace

Result<DumpRestoreResult> restore_body(mongo::Client& client, const RestoreRequest& request, const JobContext& job) {
  DumpRestoreResult result;
  Totals totals{result, job};
  std::vector<const RestoreItem*> items;
  items.reserve(request.items.size());
  for (const auto& item : request.items) items.push_back(&item);
  std::stable_sort(items.begin(), items.end(),
                   [](const RestoreItem* a, const RestoreItem* b) { return !a->entry.is_view && b->entry.is_view; });
  totals.report();
  if (client.is_shut_down()) return fail("conn.notConnected");
  for (const RestoreItem* item : items) {
    if (TRY(restore_item(client, request, *item, totals)) == ItemEnd::stop) break;
  }
  totals.report();
  return result;
}

// Command handlers (rows in transfer/commands.cpp).

ipc::Answer<std::vector<DumpFileEntry>> restore_inspect_command(ipc::Invocation& /*in*/,
                                                                const RestoreInspectArgs& args) {
  TRY(check_path(args.path));
  return scan_dump_dir(args.path);
}

ipc::Answer<DumpRestoreResult> restore_start_command(ipc::Invocation& in, const RestoreStartArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  const RestoreRequest& request = args.request;
  for (const auto& item : request.items) {
    if (item.entry.file) TRY(check_path(*item.entry.file));
    if (item.entry.metadata_file) TRY(check_path(*item.entry.metadata_file));
  }
  auto client = TRY(state::client_by_conn_id(*state, request.conn_id));
  auto env = ARG(in.state<platform::Env>("env"));
  auto keeper = ARG(in.state<LeftWorkKeeper>("keeper"));
  return run_job(in, *state, *env->files, *keeper, request.job_id, request.conn_id, client,
                 [&](const JobContext& job) { return restore_body(*client, request, job); });
}

}  // namespace mg::transfer
