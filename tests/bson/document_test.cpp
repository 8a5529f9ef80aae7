// Ownership and checking of documents, values and the element helpers.

#include "bson/document.hpp"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "bson/value.hpp"
#include "testing.hpp"

namespace mg::bson {
namespace {

// Checks that documents and values keep their own bytes, that malformed BSON is refused with an
// error, and that the element helpers find and walk what a document holds. Three tests start from
// one small document, {"a":1,"sub":{"s":"text"},"b":true}, 38 bytes long, which is read through a
// view or dumped to a byte vector and damaged there. The damage is done at fixed offsets, so
// changing the first elements of the sample moves the bytes those cases aim at.
std::vector<std::uint8_t> bytes_of(const Document& doc) { return {doc.data(), doc.data() + doc.size()}; }

Document sample() {
  Document doc;
  BSON_APPEND_INT32(doc.mutable_get(), "a", 1);
  bson_t child;
  // Until the matching end call the child is written in place inside its parent, so nothing may be
  // appended to the parent in between.
  BSON_APPEND_DOCUMENT_BEGIN(doc.mutable_get(), "sub", &child);
  BSON_APPEND_UTF8(&child, "s", "text");
  bson_append_document_end(doc.mutable_get(), &child);
  BSON_APPEND_BOOL(doc.mutable_get(), "b", true);
  return doc;
}

TEST(DocumentTest, FromDataAcceptsWellFormedBytesAndCopiesThem) {
  const Document original = sample();
  std::vector<std::uint8_t> bytes = bytes_of(original);
  auto doc = Document::from_data(bytes);
  ASSERT_OK(doc);
  bytes.assign(bytes.size(), 0);  // the copy does not depend on the input buffer
  EXPECT_TRUE(*doc == original);
  EXPECT_EQ(doc->count_keys(), 3u);
  EXPECT_FALSE(doc->empty());
}

TEST(DocumentTest, FromDataRefusesMalformedBytes) {
  const std::vector<std::uint8_t> good = bytes_of(sample());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"too_short", {5, 0, 0}},
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"no_terminator", good},
      {"length_too_large", good},
      {"nested_length_wrong", good},
      {"unknown_type", good},
  };
  // The last byte of a BSON document must be 0; the size and length prefix stay right, so only the
  // terminator can cause the refusal.
  cases[3].bytes.back() = 1;
  // The length prefix is little-endian, so byte 0 is its low byte: 38 becomes 39, one more than
  // the buffer holds.
  cases[4].bytes[0] = static_cast<std::uint8_t>(good.size() + 1);
  // "sub" starts after the int32 element: 4 (length) + 1 + "a\0" + 4 = 11;
  // its own length prefix follows type byte and "sub\0" at offset 16.
  cases[5].bytes[16] = 200;
  cases[6].bytes[4] = 0x42;  // type byte of the first element
  for (const Case& c : cases) {
    auto doc = Document::from_data(c.bytes);
    EXPECT_ERROR(doc, "other");
    if (!doc) {
      EXPECT_TRUE(doc.error().detail().has_value()) << c.name;
    }
  }
}

TEST(DocumentTest, StealCopyAndMove) {
  // A heap document from bson_new is taken over and freed with the Document.
  bson_t* heap = bson_new();
  BSON_APPEND_INT32(heap, "x", 1);
  Document from_heap = Document::steal(heap);
  EXPECT_EQ(to_json_text(from_heap.get(), JsonMode::relaxed), R"({"x":1})");

  // A stack document grown past the inline buffer keeps its contents.
  bson_t stack;
  bson_init(&stack);
  // Long enough to force libbson off the buffer inside bson_t and onto the heap, so that steal has
  // an allocation to take over.
  const std::string long_text(1000, 'y');
  BSON_APPEND_UTF8(&stack, "y", long_text.c_str());
  Document from_stack = Document::steal(&stack);
  EXPECT_EQ(to_json_text(from_stack.get(), JsonMode::relaxed), R"({"y":")" + long_text + R"("})");

  Document copy = Document::copy_of(from_stack.get());
  EXPECT_TRUE(copy == from_stack);
  EXPECT_NE(copy.data(), from_stack.data());

  Document moved = std::move(copy);
  EXPECT_TRUE(moved == from_stack);
  // Assigns over a document that already holds bytes, so the old contents have to be replaced.
  moved = Document::copy_of(from_heap.view());
  EXPECT_TRUE(moved == from_heap);
  EXPECT_TRUE(Document() == Document::copy_of(DocumentView()));
  EXPECT_TRUE(DocumentView().empty());
}

TEST(DocumentTest, ElementsFindAndChildren) {
  const Document doc = sample();
  std::vector<std::string> keys;
  for (const bson_iter_t& it : elements(doc.view())) keys.emplace_back(key_of(it));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "sub", "b"}));

  auto sub = find(doc.view(), "sub");
  ASSERT_TRUE(sub.has_value());
  auto child = child_of(*sub);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(to_json_text(*child, JsonMode::relaxed), R"({"s":"text"})");
  // An int32 has no child document. The result of find is dereferenced unchecked, which relies on
  // the sample having "a".
  EXPECT_FALSE(child_of(*find(doc.view(), "a")).has_value());
  EXPECT_FALSE(find(doc.view(), "missing").has_value());
  EXPECT_EQ(elements(DocumentView()).begin(), std::default_sentinel);
}

TEST(DocumentTest, ValueCopiesCompareAndAppend) {
  auto id = value_from_json(mg::Json::parse(R"({"$oid":"507f1f77bcf86cd799439011"})"));
  ASSERT_OK(id);
  Value copy = *id;  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
  EXPECT_TRUE(copy == *id);
  EXPECT_EQ(copy.type_name(), "ObjectId");
  Value other = Value();
  EXPECT_EQ(other.type_name(), "Null");
  EXPECT_FALSE(other == *id);
  other = copy;
  EXPECT_TRUE(other == *id);

  // The options are deliberately not in alphabetical order: libbson's own regex append would sort
  // them to "ix", while the expected text below needs "xi".
  auto regex = value_from_json(mg::Json::parse(R"({"$regex":"a","$options":"xi"})"));
  ASSERT_OK(regex);
  auto doc = document_of("_id", id->get());
  ASSERT_OK(doc);
  ASSERT_OK(append_value(*doc->mutable_get(), "r", regex->get()));
  EXPECT_EQ(to_json_text(doc->get(), JsonMode::canonical),
            R"({"_id":{"$oid":"507f1f77bcf86cd799439011"},"r":{"$regularExpression":{"pattern":"a","options":"xi"}}})");
  // BSON keys end at the first NUL, so this two-byte key would be stored as "k"; it must be
  // refused instead of cut.
  EXPECT_ERROR(append_value(*doc->mutable_get(), std::string_view("k\0", 2), id->get()), "other");
}

}  // namespace
}  // namespace mg::bson
