// Threads, memory and time of one stage preview over many stages, against
// the test server (MOSSGATE_TEST_URI):
//
//   preview_bench [STAGES...]        (default: 100 1000 3000)
//
// The command itself refuses more stages than a person builds by hand; this
// program calls the preview directly, so it also shows what a larger request
// would cost. For each count it prints the peak number of threads of the
// process, the peak resident memory growth, and the time the preview took.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/stage_preview.hpp"
#include "mongo/client.hpp"
#include "mongo/operations.hpp"

namespace {

// A field of /proc/self/status in kB (or a count), 0 when missing.
long status_field(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == name) {
      in >> value;
      return value;
    }
    in.ignore(4096, '\n');
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // One line per count as soon as it is measured, also into a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* uri = std::getenv("MOSSGATE_TEST_URI");
  if (uri == nullptr || *uri == '\0') {
    std::fprintf(stderr, "preview_bench: set MOSSGATE_TEST_URI (scripts/test-server start)\n");
    return 2;
  }
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  if (counts.empty()) counts = {100, 1000, 3000};

  auto client = mg::mongo::Client::create(uri);
  if (!client) {
    std::fprintf(stderr, "preview_bench: %s\n", client.error().to_text().c_str());
    return 1;
  }
  const std::string db = "mg_preview_bench";
  mg::state::CollectionHandle handle{*client, db, "docs"};
  {
    auto lease = (*client)->lease();
    bson_t* doc = BCON_NEW("n", BCON_INT32(1));
    for (int i = 0; i < 20; ++i) (void)mg::mongo::insert_one(*lease, db, "docs", *doc);
    bson_destroy(doc);
  }

  std::printf("%8s %12s %14s %10s\n", "stages", "peak threads", "peak RSS +MB", "seconds");
  for (std::size_t count : counts) {
    std::vector<std::optional<std::string>> texts(count, std::string("{$match: {}}"));
    const std::vector<mg::data::PreviewStage> stages = mg::data::parse_preview_stages(texts);
    const long threads_before = status_field("Threads:");
    const long rss_before = status_field("VmRSS:");
    std::atomic<bool> done{false};
    long peak_threads = threads_before;
    long peak_rss = rss_before;
    std::thread sampler([&] {
      while (!done.load()) {
        peak_threads = std::max(peak_threads, status_field("Threads:"));
        peak_rss = std::max(peak_rss, status_field("VmRSS:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    auto previews = mg::data::preview_all_stages(handle, stages, 10, std::nullopt);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    sampler.join();
    std::size_t failed = 0;
    for (const auto& p : previews) failed += p.error.has_value() ? 1 : 0;
    std::printf("%8zu %12ld %14.1f %10.2f%s\n", count, peak_threads - 1, (peak_rss - rss_before) / 1024.0, seconds,
                failed != 0 ? (" (" + std::to_string(failed) + " previews failed)").c_str() : "");
  }
  bson_t* drop = BCON_NEW("dropDatabase", BCON_INT32(1));
  (void)mg::mongo::run_command(**client, db, *drop);
  bson_destroy(drop);
  return 0;
}
