// Runs one transfer job against a server and prints the documents it moved,
// so that bench/transfer/run-transfer-bench can time it (wall time, CPU
// seconds, peak memory) beside the matching Database Tool.
//
//   transfer_job_bench URI dump DB OUTDIR [gzip]
//   transfer_job_bench URI restore DBFOLDER TARGETDB
//   transfer_job_bench URI import DB COLL FILE json|csv
//   transfer_job_bench URI export DB COLL FILE jsonl|csv

#include <cstdio>
#include <cstring>
#include <string>

#include "mongo/client.hpp"
#include "transfer/dump_job.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/export_job.hpp"
#include "transfer/import_job.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  using namespace mg::transfer;
  if (argc < 5) {
    std::fprintf(stderr, "usage: transfer_job_bench URI dump|restore|import|export ...\n");
    return 2;
  }
  auto client = mg::mongo::Client::create(argv[1]);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().to_text().c_str());
    return 1;
  }
  JobContext job;
  const std::string op = argv[2];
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
