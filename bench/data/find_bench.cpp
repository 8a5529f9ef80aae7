// find_documents from the call to the JSON reply text, against a plain
// libmongoc loop that reads the same cursor and writes libbson's canonical
// Extended JSON, in the same run against the same server.
//
// The server is MOSSGATE_TEST_URI when set; otherwise the benchmark starts a
// test server of its own (scripts/test-server with its own state file) and
// stops it at the end. 10,000 documents of about 1 KB are inserted once.
// After the runs it prints the ratio of the two mean times (the goal: at
// most 1.25) and the process's peak resident memory after each path.
// Every heap allocation of the process is counted, so the
// find path also reports its peak heap above what was held before the call,
// through the reply's text, as a multiple of that text's size (the goal: at
// most 1.5).

#include <benchmark/benchmark.h>
#include <mongoc/mongoc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/json.hpp"

#include "app/memory_settings.hpp"
#include "app_harness.hpp"
#include "heap_counter.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/json_text.hpp"

namespace {

using Json = mg::Json;

constexpr int kDocuments = 10000;
constexpr const char* kDb = "mg_bench_data";
constexpr const char* kColl = "docs";

std::string g_uri;
std::string g_state_file;

std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void start_server() {
  if (const char* uri = std::getenv("MOSSGATE_TEST_URI"); uri != nullptr && *uri != '\0') {
    g_uri = uri;
    return;
  }
  g_state_file = (std::filesystem::temp_directory_path() / ("mg-bench-data-" + std::to_string(getpid()))).string();
  g_uri =
      run_output("MOSSGATE_TEST_SERVER_STATE=" + g_state_file + " " MOSSGATE_SOURCE_DIR "/scripts/test-server start");
  if (g_uri.rfind("mongodb://", 0) != 0) {
    std::fprintf(stderr, "data_bench: the test server did not start\n");
    std::exit(1);
  }
}

void stop_server() {
  if (g_state_file.empty()) return;
  (void)run_output("MOSSGATE_TEST_SERVER_STATE=" + g_state_file + " " MOSSGATE_SOURCE_DIR "/scripts/test-server stop");
}

// About 1 KB per document, of the kinds a collection usually holds.
void fill_collection() {
  mongoc_client_t* client = mongoc_client_new(g_uri.c_str());
  mongoc_collection_t* coll = mongoc_client_get_collection(client, kDb, kColl);
  mongoc_collection_drop(coll, nullptr);
  const std::string text(620, 'l');
  for (int batch = 0; batch < kDocuments / 1000; ++batch) {
    std::vector<bson_t*> docs;
    for (int i = 0; i < 1000; ++i) {
      const int n = batch * 1000 + i;
      bson_t* doc =
          BCON_NEW("n", BCON_INT32(n), "name", BCON_UTF8("customer name number 0000000000"), "email",
                   BCON_UTF8("someone.somewhere@example.com"), "balance", BCON_DOUBLE(n * 1.25), "big",
                   BCON_INT64(int64_t{n} * 1000003), "created", BCON_DATE_TIME(int64_t{n} * 86400000), "active",
                   BCON_BOOL(n % 2 == 0), "tags", "[", BCON_UTF8("alpha"), BCON_UTF8("beta"), BCON_UTF8("gamma"),
                   BCON_UTF8("delta"), "]", "address", "{", "street", BCON_UTF8("1234 Long Street Name"), "city",
                   BCON_UTF8("Somewhere"), "zip", BCON_UTF8("12345-678"), "geo", "[", BCON_DOUBLE(-23.5),
                   BCON_DOUBLE(-46.6), "]", "}", "notes", BCON_UTF8(text.c_str()));
      docs.push_back(doc);
    }
    bson_error_t error;
    if (!mongoc_collection_insert_many(coll, const_cast<const bson_t**>(docs.data()), docs.size(), nullptr, nullptr,
                                       &error)) {
      std::fprintf(stderr, "data_bench: insert failed: %s\n", error.message);
      std::exit(1);
    }
    for (bson_t* doc : docs) bson_destroy(doc);
  }
  mongoc_collection_destroy(coll);
  mongoc_client_destroy(client);
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::map<std::string, long> g_peak_after;

void BM_PlainLibmongocLoop(benchmark::State& state) {
  mongoc_client_t* client = mongoc_client_new(g_uri.c_str());
  mongoc_collection_t* coll = mongoc_client_get_collection(client, kDb, kColl);
  bson_t* opts = BCON_NEW("limit", BCON_INT64(kDocuments));
  bson_t filter = BSON_INITIALIZER;
  std::size_t bytes = 0;
  for (auto _ : state) {
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, &filter, opts, nullptr);
    std::string out = "[";
    const bson_t* doc = nullptr;
    bool first = true;
    while (mongoc_cursor_next(cursor, &doc)) {
      size_t length = 0;
      char* json = bson_as_canonical_extended_json(doc, &length);
      if (!first) out += ',';
      out.append(json, length);
      bson_free(json);
      first = false;
    }
    out += ']';
    mongoc_cursor_destroy(cursor);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["replyBytes"] = static_cast<double>(bytes);
  bson_destroy(opts);
  mongoc_collection_destroy(coll);
  mongoc_client_destroy(client);
  g_peak_after["plain"] = peak_rss_kib();
}

// Calls a command as a door does: through the dispatcher, the arguments as
// text. The harness's own calls also hold the reply to its declared type,
// which builds a tree of the whole reply: the harness's cost, not the
// program's, so the measured calls go this way.
std::future<mg::ipc::Reply> call_as_a_door(const mg::testing::AppHarness& harness, std::string name, const Json& args) {
  auto promise = std::make_shared<std::promise<mg::ipc::Reply>>();
  auto future = promise->get_future();
  harness.dispatcher()->dispatch(
      mg::ipc::Call{std::move(name), mg::ipc::Payload{Json::parse(args.dump())}, nullptr,
                    mg::ipc::Responder([promise](mg::ipc::Reply reply) { promise->set_value(std::move(reply)); })});
  return future;
}

void BM_FindDocumentsThroughDispatcher(benchmark::State& state) {
  mg::testing::AppHarness harness;
  auto connected = harness.call("connect", {{"uri", g_uri}});
  if (!connected) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string conn_id = (*connected)["connId"];
  const Json args = {{"connId", conn_id}, {"db", kDb}, {"coll", kColl}, {"query", {{"limit", kDocuments}}}};
  std::size_t bytes = 0;
  long long peak_above = 0;
  for (auto _ : state) {
    const long long before = mg::bench::heap_live();
    mg::bench::reset_heap_peak();
    auto reply = call_as_a_door(harness, "find_documents", args).get();
    if (!reply) {
      state.SkipWithError("find_documents failed");
      break;
    }
    // As the doors take a reply.
    mg::ipc::TextBuffer text = mg::ipc::reply_text(std::move(*reply));
    bytes = text.size();
    peak_above = std::max(peak_above, mg::bench::heap_peak() - before);
    benchmark::DoNotOptimize(text.c_str());
  }
  state.counters["replyBytes"] = static_cast<double>(bytes);
  state.counters["peakHeapBytes"] = static_cast<double>(peak_above);
  state.counters["peakOverReply"] = bytes > 0 ? static_cast<double>(peak_above) / static_cast<double>(bytes) : 0;
  g_peak_after["ours"] = peak_rss_kib();
  // The reply's shape is checked once, after the measured loop and the
  // peak's reading.
  if (!harness.call("find_documents", args)) state.SkipWithError("find_documents failed its shape check");
  // The measurement is over: a failed disconnect changes nothing.
  (void)harness.call("disconnect", {{"connId", conn_id}});
}

BENCHMARK(BM_PlainLibmongocLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FindDocumentsThroughDispatcher)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Keeps the mean real time of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

void discard_log(mongoc_log_level_t, const char*, const char*, void*) {}

int main(int argc, char** argv) {
  // The allocator as the program sets it at start-up.
  mg::app::configure_allocator();
  mongoc_init();
  mongoc_log_set_handler(discard_log, nullptr);
  benchmark::Initialize(&argc, argv);
  start_server();
  fill_collection();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto plain = reporter.times.find("BM_PlainLibmongocLoop");
  auto ours = reporter.times.find("BM_FindDocumentsThroughDispatcher");
  if (plain != reporter.times.end() && ours != reporter.times.end() && plain->second > 0) {
    std::printf("ratio find_documents / plain loop: %.3f (goal <= 1.25)\n", ours->second / plain->second);
  }
  std::printf("peak RSS after the plain loop: %ld KiB; after find_documents: %ld KiB\n", g_peak_after["plain"],
              g_peak_after["ours"]);
  // Leave nothing behind on a shared server.
  mongoc_client_t* client = mongoc_client_new(g_uri.c_str());
  bson_t* drop = BCON_NEW("dropDatabase", BCON_INT32(1));
  mongoc_client_command_simple(client, kDb, drop, nullptr, nullptr, nullptr);
  bson_destroy(drop);
  mongoc_client_destroy(client);
  stop_server();
  benchmark::Shutdown();
  return 0;
}
