// Schema inference over 10,000 varied documents: mixed types per field,
// optional fields, embedded documents, arrays of scalars and of documents,
// many distinct values (so the distinct sets reach their bound). Reports
// documents per second.

#include <benchmark/benchmark.h>
#include <bson/bson.h>

#include <random>
#include <string>
#include <vector>

#include "bson/document.hpp"
#include "data/schema_inference.hpp"

namespace {

// Documents are built once from a seeded generator, and the timed loop then runs inference again
// and again over the same pointers to them. Building therefore stays out of the measured time, and
// both reported rates count this many documents per iteration.
constexpr int kDocuments = 10000;

// The index fixes which optional parts and which age type a document gets, while the generator
// supplies values and array lengths. Index 6, for example, has a double age (6 % 4 = 2) and an
// address with geo.
mg::bson::Document make_document(std::mt19937& rng, int i) {
  mg::bson::Document doc;
  bson_t* out = doc.mutable_get();
  bson_oid_t oid;
  bson_oid_init(&oid, nullptr);
  BSON_APPEND_OID(out, "_id", &oid);
  const std::string name = "customer-" + std::to_string(rng() % 50000);
  BSON_APPEND_UTF8(out, "name", name.c_str());
  switch (i % 4) {  // one field, four types
    case 0:
      BSON_APPEND_INT32(out, "age", static_cast<int32_t>(rng() % 90));
      break;
    case 1:
      BSON_APPEND_INT64(out, "age", static_cast<int64_t>(rng() % 90));
      break;
    case 2:
      BSON_APPEND_DOUBLE(out, "age", (rng() % 9000) / 100.0);
      break;
    default:
      BSON_APPEND_NULL(out, "age");
  }
  // Milliseconds since the epoch, spread over 100,000,000 ms, or about 28 hours.
  BSON_APPEND_DATE_TIME(out, "created", 1600000000000LL + static_cast<int64_t>(rng() % 100000000));
  BSON_APPEND_BOOL(out, "active", rng() % 2 == 0);
  if (i % 3 == 0) {  // optional embedded document
    // The child writes into its parent's buffer, so the parent must not be appended to until the
    // matching end call.
    bson_t address;
    BSON_APPEND_DOCUMENT_BEGIN(out, "address", &address);
    const std::string city = "city-" + std::to_string(rng() % 300);
    BSON_APPEND_UTF8(&address, "city", city.c_str());
    BSON_APPEND_INT32(&address, "zip", static_cast<int32_t>(rng() % 99999));
    // Nested under the test for multiples of 3, so only every sixth document has geo.
    if (i % 2 == 0) {
      bson_t geo;
      BSON_APPEND_DOCUMENT_BEGIN(&address, "geo", &geo);
      // Dividing by 100.0 makes the unsigned draw a double before 90 is subtracted, giving -90 to
      // 89.99 without wrapping.
      BSON_APPEND_DOUBLE(&geo, "lat", (rng() % 18000) / 100.0 - 90);
      BSON_APPEND_DOUBLE(&geo, "lng", (rng() % 36000) / 100.0 - 180);
      bson_append_document_end(&address, &geo);
    }
    bson_append_document_end(out, &address);
  }
  bson_t tags;
  BSON_APPEND_ARRAY_BEGIN(out, "tags", &tags);
  // Zero to four tags; zero leaves an empty array, not a missing field.
  const int tag_count = static_cast<int>(rng() % 5);
  for (int t = 0; t < tag_count; ++t) {
    // BSON arrays are keyed by their decimal index.
    const std::string key = std::to_string(t);
    const std::string tag = "tag-" + std::to_string(rng() % 40);
    BSON_APPEND_UTF8(&tags, key.c_str(), tag.c_str());
  }
  bson_append_array_end(out, &tags);
  bson_t orders;
  BSON_APPEND_ARRAY_BEGIN(out, "orders", &orders);
  const int order_count = static_cast<int>(rng() % 4);
  for (int o = 0; o < order_count; ++o) {
    const std::string key = std::to_string(o);
    bson_t order;
    BSON_APPEND_DOCUMENT_BEGIN(&orders, key.c_str(), &order);
    BSON_APPEND_INT64(&order, "sku", static_cast<int64_t>(rng() % 100000));
    BSON_APPEND_DOUBLE(&order, "total", (rng() % 100000) / 100.0);
    // With at most three orders, only the second can carry a note.
    if (o % 2 == 1) BSON_APPEND_UTF8(&order, "note", "gift");
    bson_append_document_end(&orders, &order);
  }
  bson_append_array_end(out, &orders);
  return doc;
}

void BM_InferSchema(benchmark::State& state) {
  std::mt19937 rng(42);
  std::vector<mg::bson::Document> docs;
  docs.reserve(kDocuments);
  for (int i = 0; i < kDocuments; ++i) docs.push_back(make_document(rng, i));
  // These pointers borrow from docs, which must stay alive and unchanged while the loop runs.
  std::vector<const bson_t*> views;
  views.reserve(docs.size());
  for (const auto& d : docs) views.push_back(&d.get());
  for (auto _ : state) {
    auto fields = mg::data::infer_schema(views);
    benchmark::DoNotOptimize(fields);
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
  // The library multiplies by iterations and divides by elapsed time: 50 ms per pass would show
  // 200,000.
  state.counters["docs_per_second"] =
      benchmark::Counter(static_cast<double>(kDocuments), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_InferSchema)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
