// Runs one transfer job against a server and prints the documents it moved,
// so that bench/transfer/run-transfer-bench can time it (wall time, CPU
// seconds, peak memory) beside the matching Database Tool.
//
//   transfer_job_bench URI dump DB OUTDIR [gzip]
//   transfer_job_bench URI restore DBFOLDER TARGETDB
//   transfer_job_bench URI import DB COLL FILE json|csv
//   transfer_job_bench URI export DB COLL FILE jsonl|csv
//   transfer_job_bench URI plain-read DB COLL FILE
//   transfer_job_bench URI plain-write DB COLL BSONFILE
//   transfer_job_bench URI cancel-dump DB COLL FILTER OUTDIR MS
//   transfer_job_bench URI cancel-export DB COLL FILTER FILE MS
//   transfer_job_bench URI cancel-restore DBFOLDER TARGETDB MS
//   transfer_job_bench URI cancel-import DB COLL FILE MS
//   transfer_job_bench URI many-export DB COLL DIR N
//
// The cancel modes start the job, cancel it MS milliseconds later and print
// the milliseconds from the cancel to the job's end. The process then ends
// as the program does: what the cancel left on its way is waited for first
// (transfer::kExitWait at the most), outside the time printed.
//
// many-export starts N exports of one collection at once, each through the
// job runner as the interface starts them, and prints the documents written
// in all, the most threads the process had and its peak memory (MiB).
//
// The two plain modes are the driver loop itself, for the baseline: a find
// whose documents are written to a file as they are, and a documents file
// inserted in batches of 1000, one at a time, on one connection.

#include <mongoc/mongoc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/memory_settings.hpp"
#include "core/clock.hpp"
#include "core/lifetime.hpp"
#include "ipc/event_sink.hpp"
#include "mongo/client.hpp"
#include "state/job_runner.hpp"
#include "transfer/dump_job.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/export_job.hpp"
#include "transfer/import_job.hpp"
#include "transfer/left_work_keeper.hpp"
#include "transfer/restore_job.hpp"

namespace {

int report(const mg::Result<std::uint64_t>& moved) {
  if (!moved) {
    std::fprintf(stderr, "failed: %s\n", moved.error().to_text().c_str());
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(*moved));
  return 0;
}

mg::Result<std::uint64_t> plain_read(const char* uri, const char* db, const char* coll, const char* path) {
  mongoc_client_t* client = mongoc_client_new(uri);
  mongoc_collection_t* collection = mongoc_client_get_collection(client, db, coll);
  bson_t filter = BSON_INITIALIZER;
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(collection, &filter, nullptr, nullptr);
  std::ofstream out(path, std::ios::binary);
  std::uint64_t n = 0;
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor, &doc)) {
    out.write(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len);
    ++n;
  }
  bson_error_t error;
  const bool failed = mongoc_cursor_error(cursor, &error);
  mongoc_cursor_destroy(cursor);
  mongoc_collection_destroy(collection);
  mongoc_client_destroy(client);
  if (failed) return std::unexpected(mg::AppError("mongo").with_detail(error.message));
  return n;
}

mg::Result<std::uint64_t> plain_write(const char* uri, const char* db, const char* coll, const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mongoc_client_t* client = mongoc_client_new(uri);
  mongoc_collection_t* collection = mongoc_client_get_collection(client, db, coll);
  mongoc_collection_drop(collection, nullptr);
  std::uint64_t n = 0;
  std::size_t offset = 0;
  bson_error_t error;
  bool ok = true;
  while (ok && offset + 4 <= bytes.size()) {
    std::vector<bson_t> docs;
    std::vector<const bson_t*> pointers;
    docs.reserve(1000);
    while (docs.size() < 1000 && offset + 4 <= bytes.size()) {
      std::uint32_t len = 0;
      std::memcpy(&len, bytes.data() + offset, 4);
      docs.emplace_back();
      bson_init_static(&docs.back(), bytes.data() + offset, len);
      offset += len;
    }
    pointers.reserve(docs.size());
    for (const auto& d : docs) pointers.push_back(&d);
    ok = mongoc_collection_insert_many(collection, pointers.data(), pointers.size(), nullptr, nullptr, &error);
    n += docs.size();
  }
  mongoc_collection_destroy(collection);
  mongoc_client_destroy(client);
  if (!ok) return std::unexpected(mg::AppError("mongo").with_detail(error.message));
  return n;
}

// Runs `job_fn` with a token cancelled `after_ms` after the start; prints the
// time from the cancel to the end, and fails when the job ended before it.
template <class Fn>
int cancelled_run(mg::transfer::LeftWorkKeeper& keeper, const char* after_ms, Fn job_fn) {
  mg::transfer::JobContext job{{}, {}, {}, mg::system_file_ops(), keeper};
  std::chrono::steady_clock::time_point cancelled{};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(after_ms)));
    cancelled = std::chrono::steady_clock::now();
    job.token.cancel();
  });
  const bool stopped = job_fn(job);
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  if (!stopped || ended < cancelled) {
    std::fprintf(stderr, "the job was not cancelled\n");
    return 1;
  }
  std::printf("%.0f\n", std::chrono::duration<double, std::milli>(ended - cancelled).count());
  return 0;
}

int cancel_mode(mg::mongo::Client& client, mg::transfer::LeftWorkKeeper& keeper, const std::string& op, int argc,
                char** argv) {
  using namespace mg::transfer;
  if (op == "cancel-dump" && argc >= 8) {
    return cancelled_run(keeper, argv[7], [&](const JobContext& job) {
      DumpRequest r;
      r.db = argv[3];
      r.coll = argv[4];
      r.filter = argv[5];
      r.out_dir = argv[6];
      auto result = dump_body(client, r, job);
      return !result && result.error().code() == "job.cancelled";
    });
  }
  if (op == "cancel-export" && argc >= 8) {
    return cancelled_run(keeper, argv[7], [&](const JobContext& job) {
      ExportRequest r;
      r.db = argv[3];
      r.coll = argv[4];
      r.query = mg::query::FindQuery{};
      r.query->filter = argv[5];
      r.path = argv[6];
      r.format = "jsonl";
      auto result = export_body(client, r, job);
      return !result && result.error().code() == "job.cancelled";
    });
  }
  if (op == "cancel-restore" && argc >= 6) {
    return cancelled_run(keeper, argv[5], [&](const JobContext& job) {
      auto entries = scan_dump_dir(argv[3]);
      if (!entries) return false;
      RestoreRequest r;
      r.drop_first = true;
      for (const auto& e : *entries) r.items.push_back(RestoreItem{argv[4], e.source_coll, e});
      auto result = restore_body(client, r, job);
      return result && result->cancelled;
    });
  }
  if (op == "cancel-import" && argc >= 7) {
    return cancelled_run(keeper, argv[6], [&](const JobContext& job) {
      ImportRequest r;
      r.db = argv[3];
      r.coll = argv[4];
      r.path = argv[5];
      r.options.format = "json";
      r.drop_first = true;
      auto result = import_body(client, r, job);
      return result && result->cancelled;
    });
  }
  return -1;
}

// A number from /proc/self/status ("Threads", "VmHWM" in kB).
long status_value(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return 0;
}

int many_exports(mg::mongo::Client& client, mg::transfer::LeftWorkKeeper& keeper, const char* db, const char* coll,
                 const std::string& dir, int n) {
  using namespace mg::transfer;
  mg::state::AppState state;
  mg::ipc::EventSink events;
  std::atomic<std::uint64_t> written{0};
  std::atomic<int> failed{0};
  std::atomic<bool> done{false};
  long most_threads = 0;
  std::thread watcher([&] {
    while (!done) {
      most_threads = std::max(most_threads, status_value("Threads"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::vector<std::thread> jobs;
  jobs.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    jobs.emplace_back([&, i] {
      const std::string id = "export-" + std::to_string(i);
      auto record = mg::state::run_job(state, events, id, [&](mg::state::Job& job) -> mg::Result<std::uint64_t> {
        JobContext context{job.token(), {}, {}, mg::system_file_ops(), keeper};
        ExportRequest r;
        r.db = db;
        r.coll = coll;
        r.path = dir + "/" + id + ".jsonl";
        r.format = "jsonl";
        auto result = export_body(client, r, context);
        std::remove(r.path.c_str());
        if (!result) return std::unexpected(result.error());
        return result->count;
      });
      if (record.result) {
        written += *record.result;
      } else {
        ++failed;
      }
    });
  }
  for (auto& t : jobs) t.join();
  done = true;
  watcher.join();
  std::printf("%llu documents, %d failed, most threads %ld, peak memory %ld MiB\n",
              static_cast<unsigned long long>(written.load()), failed.load(), most_threads,
              status_value("VmHWM") / 1024);
  return failed == 0 ? 0 : 1;
}

int run(int argc, char** argv, mg::transfer::LeftWorkKeeper& keeper) {
  using namespace mg::transfer;
  // The allocator as the program sets it, so that the peak memory measured
  // is the program's.
  mg::app::configure_allocator();
  if (argc < 5) {
    std::fprintf(stderr, "usage: transfer_job_bench URI dump|restore|import|export ...\n");
    return 2;
  }
  auto client = mg::mongo::Client::create(argv[1]);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().to_text().c_str());
    return 1;
  }
  JobContext job{{}, {}, {}, mg::system_file_ops(), keeper};
  const std::string op = argv[2];
  if (op == "plain-read" && argc >= 6) return report(plain_read(argv[1], argv[3], argv[4], argv[5]));
  if (op == "plain-write" && argc >= 6) return report(plain_write(argv[1], argv[3], argv[4], argv[5]));
  if (op == "many-export" && argc >= 7)
    return many_exports(**client, keeper, argv[3], argv[4], argv[5], std::atoi(argv[6]));
  if (op.starts_with("cancel-")) {
    const int status = cancel_mode(**client, keeper, op, argc, argv);
    if (status >= 0) return status;
  }
  if (op == "dump") {
    DumpRequest r;
    r.db = argv[3];
    r.out_dir = argv[4];
    r.gzip = argc > 5 && std::strcmp(argv[5], "gzip") == 0;
    auto result = dump_body(**client, r, job);
    return report(result ? mg::Result<std::uint64_t>(result->total_docs) : std::unexpected(result.error()));
  }
  if (op == "restore" && argc >= 5) {
    auto entries = scan_dump_dir(argv[3]);
    if (!entries) return report(std::unexpected(entries.error()));
    RestoreRequest r;
    r.drop_first = true;
    for (const auto& e : *entries) r.items.push_back(RestoreItem{argv[4], e.source_coll, e});
    auto result = restore_body(**client, r, job);
    if (result && result->failed > 0) {
      std::fprintf(stderr, "%llu documents failed\n", static_cast<unsigned long long>(result->failed));
      return 1;
    }
    return report(result ? mg::Result<std::uint64_t>(result->inserted) : std::unexpected(result.error()));
  }
  if (op == "import" && argc >= 7) {
    ImportRequest r;
    r.db = argv[3];
    r.coll = argv[4];
    r.path = argv[5];
    r.options.format = argv[6];
    r.drop_first = true;
    auto result = import_body(**client, r, job);
    if (result && result->failed > 0) {
      std::fprintf(stderr, "%llu records failed\n", static_cast<unsigned long long>(result->failed));
      return 1;
    }
    return report(result ? mg::Result<std::uint64_t>(result->inserted) : std::unexpected(result.error()));
  }
  if (op == "export" && argc >= 7) {
    ExportRequest r;
    r.db = argv[3];
    r.coll = argv[4];
    r.path = argv[5];
    r.format = argv[6];
    auto result = export_body(**client, r, job);
    return report(result ? mg::Result<std::uint64_t>(result->count) : std::unexpected(result.error()));
  }
  std::fprintf(stderr, "unknown operation %s\n", op.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  mg::transfer::LeftWorkKeeper keeper(mg::real_clock());
  if (const mg::Status started = keeper.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().to_text().c_str());
    return 1;
  }
  const int status = run(argc, argv, keeper);
  // A cancelled job leaves what it had wholly sent (a batch, a drop) on
  // threads of the keeper of left work, inside the driver: as the program's
  // own exit does, the keeper is ended (kExitWait at the most, the left
  // work's connections closed before its end) and its threads joined, then
  // the other owners are ended before the process ends.
  keeper.close();
  (void)mg::end_owners(mg::deadline_after(mg::transfer::kExitWait));
  mg::end_process_if_driver_busy(status);
  return status;
}
