// Converting a page of typical documents (about 1 KB each: texts, integers,
// doubles, dates, ObjectIds, a nested document and an array) to canonical
// Extended JSON text, ours against libbson's writer on the same documents.
// Both are reported in bytes of BSON converted per second.

#include <benchmark/benchmark.h>
#include <bson/bson.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/json.hpp"

#include "bson/document.hpp"
#include "bson/extended_json.hpp"

namespace {

using mg::bson::Document;
using mg::bson::JsonMode;

// Sets both the size of the batch and the divisor of avg_doc_bytes, so the average stays right
// when this number changes.
constexpr int kDocuments = 1000;

// Draws the length first, from min to max inclusive, then one letter per position. min must not
// exceed max. The result holds only a to z, so it never needs escaping in JSON.
std::string word(std::mt19937& rng, std::size_t min, std::size_t max) {
  std::uniform_int_distribution<std::size_t> len(min, max);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string w(len(rng), ' ');
  for (char& c : w) c = static_cast<char>(letter(rng));
  return w;
}

// The index n varies the numbers and dates, while rng supplies the texts and the score. All draws
// come from one sequence, so adding or moving a field that draws changes the values after it, in
// later documents too.
Document typical(std::mt19937& rng, int n) {
  Document doc;
  bson_t* d = doc.mutable_get();
  bson_oid_t oid;
  // Ids come from libbson's default context, not from rng, so they differ between runs. An
  // ObjectId is always 12 bytes, so the batch's size does not.
  bson_oid_init(&oid, nullptr);
  BSON_APPEND_OID(d, "_id", &oid);
  BSON_APPEND_UTF8(d, "name", word(rng, 8, 20).c_str());
  BSON_APPEND_UTF8(d, "email", (word(rng, 6, 12) + "@example.com").c_str());
  BSON_APPEND_INT32(d, "age", 18 + n % 60);
  BSON_APPEND_INT64(d, "visits", 1'000'000'000'000LL + n);
  BSON_APPEND_DOUBLE(d, "score", std::uniform_real_distribution<double>(0, 100)(rng));
  // A whole number stored as a double: the text must still show it as a double.
  BSON_APPEND_DOUBLE(d, "balance", 1250.0 + n);
  BSON_APPEND_BOOL(d, "active", n % 2 == 0);
  BSON_APPEND_DATE_TIME(d, "createdAt", 1'700'000'000'000LL + n * 60'000LL);
  BSON_APPEND_DATE_TIME(d, "updatedAt", 1'710'000'000'000LL + n * 1'000LL);
  // The one text with characters that need escaping, the quotes and the newline; 210 to 330 bytes
  // long.
  BSON_APPEND_UTF8(d, "bio", (word(rng, 100, 160) + " \"quoted\"\n" + word(rng, 100, 160)).c_str());
  bson_t address;
  // Between BEGIN and its matching end, only the child may be appended to. Nested children close
  // innermost first: geo, then address, then the document.
  BSON_APPEND_DOCUMENT_BEGIN(d, "address", &address);
  BSON_APPEND_UTF8(&address, "street", word(rng, 10, 30).c_str());
  BSON_APPEND_UTF8(&address, "city", word(rng, 5, 15).c_str());
  BSON_APPEND_INT32(&address, "zip", 10000 + n);
  bson_t geo;
  BSON_APPEND_DOCUMENT_BEGIN(&address, "geo", &geo);
  BSON_APPEND_DOUBLE(&geo, "lat", -23.5505 + n * 1e-4);
  BSON_APPEND_DOUBLE(&geo, "lng", -46.6333 - n * 1e-4);
  bson_append_document_end(&address, &geo);
  bson_append_document_end(d, &address);
  bson_t tags;
  BSON_APPEND_ARRAY_BEGIN(d, "tags", &tags);
  for (int i = 0; i < 8; ++i) {
    char key[4];
    const char* k = nullptr;
    // Array keys are decimal indexes. libbson may point k at a string of its own instead of
    // filling key, so only k is read afterwards.
    bson_uint32_to_string(static_cast<std::uint32_t>(i), &k, key, sizeof key);
    BSON_APPEND_UTF8(&tags, k, word(rng, 4, 10).c_str());
  }
  bson_append_array_end(d, &tags);
  bson_t orders;
  BSON_APPEND_ARRAY_BEGIN(d, "orders", &orders);
  for (int i = 0; i < 5; ++i) {
    char key[4];
    const char* k = nullptr;
    bson_uint32_to_string(static_cast<std::uint32_t>(i), &k, key, sizeof key);
    bson_t order;
    BSON_APPEND_DOCUMENT_BEGIN(&orders, k, &order);
    // The append copies the id's bytes, so the same variable serves every order.
    bson_oid_init(&oid, nullptr);
    BSON_APPEND_OID(&order, "orderId", &oid);
    BSON_APPEND_DOUBLE(&order, "total", 9.99 * (i + 1));
    BSON_APPEND_INT32(&order, "qty", i + 1);
    BSON_APPEND_DATE_TIME(&order, "at", 1'705'000'000'000LL + i * 3'600'000LL);
    bson_append_document_end(&orders, &order);
  }
  bson_append_array_end(d, &orders);
  return doc;
}

// Built once, on the first call, with a fixed seed. Each benchmark calls it before its timed loop,
// so building is not measured and all convert the same documents.
const std::vector<Document>& batch() {
  static const std::vector<Document> docs = [] {
    std::mt19937 rng(42);
    std::vector<Document> out;
    out.reserve(kDocuments);
    for (int i = 0; i < kDocuments; ++i) out.push_back(typical(rng, i));
    return out;
  }();
  return docs;
}

// Counts BSON input, not the JSON written, so the rates stay comparable whatever text each path
// produces.
std::int64_t batch_bytes() {
  std::int64_t total = 0;
  for (const Document& d : batch()) total += static_cast<std::int64_t>(d.size());
  return total;
}

void BM_ours_append_json_text(benchmark::State& state) {
  const auto& docs = batch();
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the capacity in practice, so later iterations seldom pay for growing the
    // buffer.
    out.clear();
    out.push_back('[');
    for (const Document& d : docs) {
      // A length of 1 means only the opening bracket is there, so the first document gets no
      // comma.
      if (out.size() > 1) out.push_back(',');
      mg::bson::append_json_text(out, d.get(), JsonMode::canonical);
    }
    out.push_back(']');
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * batch_bytes());
  state.counters["avg_doc_bytes"] = static_cast<double>(batch_bytes()) / kDocuments;
}
BENCHMARK(BM_ours_append_json_text)->Unit(benchmark::kMillisecond);

void BM_libbson_canonical_extended_json(benchmark::State& state) {
  const auto& docs = batch();
  std::string out;
  for (auto _ : state) {
    out.clear();
    out.push_back('[');
    for (const Document& d : docs) {
      if (out.size() > 1) out.push_back(',');
      std::size_t len = 0;
      // libbson allocates a new string per document, which the caller must free. That allocation
      // and the copy into out are part of the measured time.
      char* text = bson_as_canonical_extended_json(&d.get(), &len);
      out.append(text, len);
      bson_free(text);
    }
    out.push_back(']');
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * batch_bytes());
}
BENCHMARK(BM_libbson_canonical_extended_json)->Unit(benchmark::kMillisecond);

// The tree path, for comparison: build the JSON value, then serialise it.
void BM_ours_to_json_dump(benchmark::State& state) {
  const auto& docs = batch();
  for (auto _ : state) {
    // The tree and its text are new in each iteration, so allocating and freeing them is measured
    // too.
    mg::Json page = mg::Json::array();
    for (const Document& d : docs) page.push_back(mg::bson::to_json(d.get(), JsonMode::canonical));
    std::string out = page.dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * batch_bytes());
}
BENCHMARK(BM_ours_to_json_dump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
