// The time of a bulk update as a job (in batches that report their
// progress) beside the one command over every document, against the test
// server (MOSSGATE_TEST_URI):
//
//   update_bench [documents...]      (default: 2000 20000)
//
// For each size it fills a collection with that many small documents,
// updates them all once as a job and once as one command, and prints both
// times, the job's batches, and the job's time per thousand documents
// (which stays about the same from one size to the next when the job costs
// in proportion to its documents).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <bson/bson.h>

#include "data/distinct_bulk_commands.hpp"
#include "mongo/client.hpp"
#include "mongo/operations.hpp"
#include "state/app_state.hpp"

namespace {

constexpr const char* kDb = "mg_bench_update";
constexpr const char* kColl = "many";

bool fill(mg::mongo::Client& client, std::uint64_t documents) {
  auto lease = client.lease();
  if (!lease) return false;
  bson_t drop = BSON_INITIALIZER;
  BSON_APPEND_UTF8(&drop, "drop", kColl);
  (void)mg::mongo::run_command(*lease, kDb, drop);
  bson_destroy(&drop);
  constexpr std::uint64_t kChunk = 1000;
  for (std::uint64_t at = 0; at < documents; at += kChunk) {
    std::vector<bson_t*> docs;
    for (std::uint64_t i = at; i < std::min(documents, at + kChunk); ++i) {
      bson_t* doc = bson_new();
      BSON_APPEND_INT64(doc, "_id", static_cast<std::int64_t>(i));
      BSON_APPEND_INT32(doc, "g", static_cast<std::int32_t>(i % 10));
      BSON_APPEND_INT32(doc, "v", 0);
      docs.push_back(doc);
    }
    std::vector<const bson_t*> views(docs.begin(), docs.end());
    auto inserted = mg::mongo::insert_many(*lease, kDb, kColl, views);
    for (bson_t* doc : docs) bson_destroy(doc);
    if (!inserted) {
      std::fprintf(stderr, "insert: %s\n", inserted.error().to_text().c_str());
      return false;
    }
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const char* uri = std::getenv("MOSSGATE_TEST_URI");
  if (uri == nullptr) {
    std::fprintf(stderr, "MOSSGATE_TEST_URI is not set\n");
    return 2;
  }
  std::vector<std::uint64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {2000, 20000};
  auto client = mg::mongo::Client::create(uri);
  if (!client) {
    std::fprintf(stderr, "connect: %s\n", client.error().to_text().c_str());
    return 1;
  }
  mg::state::AppState state;
  state.connections.with_write([&](auto& map) {
    map.emplace("bench", mg::state::ConnectionEntry{"bench", mg::SecretString(uri), *client});
  });
  std::printf("%10s %10s %8s %12s %10s\n", "documents", "job s", "batches", "job s/1000", "command s");
  for (std::uint64_t documents : sizes) {
    if (!fill(**client, documents)) return 1;
    std::uint64_t batches = 0;
    const mg::data::UpdateRun run{mg::CancelToken(), [&](std::uint64_t) { ++batches; }};
    const auto job_start = std::chrono::steady_clock::now();
    auto job = mg::data::update_many(state, "bench", kDb, kColl, "{}", "{$inc: {v: 1}}", &run);
    const double job_s = seconds_since(job_start);
    const auto command_start = std::chrono::steady_clock::now();
    auto command = mg::data::update_many(state, "bench", kDb, kColl, "{}", "{$inc: {v: 1}}");
    const double command_s = seconds_since(command_start);
    if (!job || !command || job->matched != documents || command->matched != documents) {
      std::fprintf(stderr, "update failed or missed documents\n");
      return 1;
    }
    std::printf("%10llu %10.2f %8llu %12.3f %10.2f\n", static_cast<unsigned long long>(documents), job_s,
                static_cast<unsigned long long>(batches), job_s * 1000.0 / static_cast<double>(documents), command_s);
  }
  return 0;
}
