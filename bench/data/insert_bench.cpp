// Peak heap of inserting and replacing one large typed document, from the
// call's JSON text as a door receives it to the reply, against the test
// server (MOSSGATE_TEST_URI):
//
//   insert_bench
//
// Two shapes of about 14 MB of text each: one long string, and an array of
// many small documents. For each shape and command it prints the peak heap
// above what was held before the call's text arrived (the text included),
// and that peak as a multiple of the document's BSON size (the goal: at
// most 4). Every heap allocation of the process is counted.

#include <mongoc/mongoc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "core/json.hpp"

#include "app/memory_settings.hpp"
#include "app_harness.hpp"
#include "heap_counter.hpp"
#include "ipc/json_text.hpp"
#include "test_server_data.hpp"

namespace {

using Json = mg::Json;

constexpr const char* kDb = "mg_bench_insert";
constexpr const char* kColl = "large";

// One long string field.
std::string string_document() {
  return "{name: 'one long string', payload: '" + std::string(std::size_t{14} << 20, 'x') + "'}";
}

// An array of small documents, each of about 90 bytes.
std::string nested_document() {
  std::string text = "{name: 'many small documents', items: [";
  const std::string filler(60, 'y');
  for (int i = 0; i < 150'000; ++i) {
    if (i > 0) text += ',';
    text += "{n: " + std::to_string(i) + ", s: '" + filler + "'}";
  }
  text += "]}";
  return text;
}

// The call as a door hands it on: the text parsed as the door parses it,
// the text let go once the call is handed on.
// `read_peak` receives the peak heap while the text is read.
mg::ipc::Reply call_from_text(mg::testing::AppHarness& harness, const std::string& command, std::string text,
                              long long& read_peak) {
  auto parsed = mg::ipc::parse_arguments_text(text);
  if (!parsed) return mg::ipc::reject("the call's text is not JSON");
  text = std::string();
  read_peak = mg::bench::heap_peak();
  mg::bench::reset_heap_peak();
  auto promise = std::make_shared<std::promise<mg::ipc::Reply>>();
  auto future = promise->get_future();
  harness.dispatcher()->dispatch(
      mg::ipc::Call{command, mg::ipc::Payload{std::move(parsed->value)}, nullptr,
                    mg::ipc::Responder([promise](mg::ipc::Reply reply) { promise->set_value(std::move(reply)); })});
  return future.get();
}

// The call's text with the document text as its `key`.
std::string call_text(Json args, const char* key, const std::string& document) {
  args[key] = document;
  return args.dump();
}

struct Measured {
  bool ok = false;
  // Above what was held before the call's text arrived: while the text is
  // read as JSON, and while the command runs.
  long long read_above = 0;
  long long command_above = 0;
};

Measured measure(mg::testing::AppHarness& harness, const std::string& command, const Json& args, const char* key,
                 const std::string& document, Json* reply_out) {
  std::string text = call_text(args, key, document);
  // As a door holds it: the text's own size, no room to grow.
  text.shrink_to_fit();
  // Counted from before the text arrived, the text included, but not what
  // making it here cost.
  const long long before = mg::bench::heap_live() - static_cast<long long>(text.capacity());
  mg::bench::reset_heap_peak();
  long long read_peak = 0;
  auto reply = call_from_text(harness, command, std::move(text), read_peak);
  Measured out{reply.has_value(), read_peak - before, mg::bench::heap_peak() - before};
  if (!reply) {
    std::fprintf(stderr, "insert_bench: %s failed: %s\n", command.c_str(), reply.error().value().dump().c_str());
  } else if (reply_out != nullptr) {
    *reply_out = mg::ipc::materialize(*reply);
  }
  return out;
}

// The BSON size of the document as the server holds it.
long long stored_size(const std::string& uri) {
  const mg::bench::TestServerCollection coll(uri, kDb, kColl);
  bson_t filter = BSON_INITIALIZER;
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll.get(), &filter, nullptr, nullptr);
  const bson_t* doc = nullptr;
  long long size = 0;
  while (mongoc_cursor_next(cursor, &doc)) size = std::max<long long>(size, doc->len);
  mongoc_cursor_destroy(cursor);
  return size;
}

// A client of its own for each drop, so that none is held while the
// commands are measured.
void drop_database(const std::string& uri) { mg::bench::TestServerCollection(uri, kDb, kColl).drop_database(); }

void discard_log(mongoc_log_level_t, const char*, const char*, void*) {}

}  // namespace

int main() {
  // The allocator as the program sets it at start-up.
  mg::app::configure_allocator();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* uri_env = std::getenv("MOSSGATE_TEST_URI");
  if (uri_env == nullptr || *uri_env == '\0') {
    std::fprintf(stderr, "insert_bench: set MOSSGATE_TEST_URI (scripts/test-server start)\n");
    return 2;
  }
  const std::string uri = uri_env;
  mongoc_init();
  mongoc_log_set_handler(discard_log, nullptr);
  int status = 0;
  {
    mg::testing::AppHarness harness;
    auto connected = harness.call("connect", {{"uri", uri}});
    if (!connected) {
      std::fprintf(stderr, "insert_bench: connect failed\n");
      return 1;
    }
    const std::string conn_id = mg::ipc::materialize(*connected)["connId"];
    const Json target = {{"connId", conn_id}, {"db", kDb}, {"coll", kColl}};
    const std::pair<const char*, std::string (*)()> shapes[] = {{"one long string", string_document},
                                                                {"many small documents", nested_document}};
    for (const auto& [name, make] : shapes) {
      drop_database(uri);
      const std::string document = make();
      Json ids;
      const Measured inserted = measure(harness, "insert_documents", target, "documents", document, &ids);
      const long long bson_bytes = stored_size(uri);
      Json replace_args = target;
      replace_args["id"] = ids.is_array() && !ids.empty() ? ids[0] : Json();
      const Measured replaced = measure(harness, "replace_document", replace_args, "document", document, nullptr);
      if (!inserted.ok || !replaced.ok || bson_bytes == 0) {
        status = 1;
        continue;
      }
      const double mib = 1024.0 * 1024.0;
      std::printf("%s: text %.1f MiB, BSON %.1f MiB\n", name, static_cast<double>(document.size()) / mib,
                  static_cast<double>(bson_bytes) / mib);
      for (const auto& [command, measured] :
           {std::pair{"insert_documents", inserted}, {"replace_document", replaced}}) {
        const long long peak = std::max(measured.read_above, measured.command_above);
        std::printf(
            "  %s: peak heap %.1f MiB, %.2f x the document (goal <= 4); reading the call %.2f x, the command "
            "%.2f x\n",
            command, static_cast<double>(peak) / mib, static_cast<double>(peak) / static_cast<double>(bson_bytes),
            static_cast<double>(measured.read_above) / static_cast<double>(bson_bytes),
            static_cast<double>(measured.command_above) / static_cast<double>(bson_bytes));
      }
    }
    drop_database(uri);
    // The measurement is over: a failed disconnect changes nothing.
    (void)harness.call("disconnect", {{"connId", conn_id}});
  }
  mongoc_cleanup();
  return status;
}
