#include "mongo/document.hpp"

#include <bson/bson.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bson/extended_json.hpp"

namespace mg::mongo {
namespace {

// A document past libbson's inline buffer, so it lives in a heap allocation
// whose bookkeeping points into the bson_t itself.
bson::Document big_document(int seed) {
  bson::Document doc;
  BSON_APPEND_INT32(doc.mutable_get(), "seed", seed);
  BSON_APPEND_UTF8(doc.mutable_get(), "text", std::string(300, static_cast<char>('a' + seed % 26)).c_str());
  return doc;
}

int32_t seed_of(const bson::Document& doc) {
  bson_iter_t it;
  EXPECT_TRUE(bson_iter_init_find(&it, &doc.get(), "seed"));
  return bson_iter_int32(&it);
}

TEST(Document, MovesKeepContentsThroughReallocation) {
  std::vector<bson::Document> docs;
  // No reserve: the vector is to move the documents as it grows.
  // NOLINTNEXTLINE(performance-inefficient-vector-operation)
  for (int i = 0; i < 50; ++i) docs.push_back(big_document(i));
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(seed_of(docs[i]), i);
    // Appending after the moves must still work on the moved buffer.
    EXPECT_TRUE(BSON_APPEND_INT32(docs[i].mutable_get(), "after", i));
    EXPECT_EQ(bson_count_keys(&docs[i].get()), 3u);
  }
  bson::Document moved = std::move(docs[7]);
  EXPECT_EQ(seed_of(moved), 7);
  bson::Document copy = bson::Document::copy_of(moved.get());
  BSON_APPEND_BOOL(copy.mutable_get(), "extra", true);
  EXPECT_EQ(bson_count_keys(&moved.get()), 3u);
  EXPECT_EQ(bson_count_keys(&copy.get()), 4u);
}

TEST(Document, StealTakesAnInitialisedReply) {
  bson_t raw;
  bson_init(&raw);
  BSON_APPEND_UTF8(&raw, "text", std::string(500, 'z').c_str());
  bson::Document doc = bson::Document::steal(&raw);
  EXPECT_EQ(bson_count_keys(&doc.get()), 1u);
  EXPECT_NE(bson::to_json_text(doc.get(), bson::JsonMode::relaxed).find("zzz"), std::string::npos);
}

TEST(Value, CopiesOwnTheirData) {
  bson_value_t text{};
  text.value_type = BSON_TYPE_UTF8;
  std::string source = "an id";
  text.value.v_utf8.str = source.data();
  text.value.v_utf8.len = static_cast<uint32_t>(source.size());
  Value value = Value::copy_of(text);
  source.assign("XXXXX");
  ASSERT_EQ(value.get().value_type, BSON_TYPE_UTF8);
  EXPECT_EQ(std::string(value.get().value.v_utf8.str, value.get().value.v_utf8.len), "an id");
  Value moved = std::move(value);
  Value copy = moved;  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
  EXPECT_EQ(std::string(copy.get().value.v_utf8.str, copy.get().value.v_utf8.len), "an id");
}

}  // namespace
}  // namespace mg::mongo
