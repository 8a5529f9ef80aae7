// Typed text written straight to BSON gives the very bytes that the tree
// parser and to_bson give, or leaves the text to them where only the tree's
// rules can read it.

#include "query/text_to_bson.hpp"

#include <gtest/gtest.h>

#include <bson/bson.h>

#include <string>
#include <vector>

#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "testing.hpp"

namespace mg::query {
namespace {

std::string bytes_of(const bson_t& doc) {
  return std::string(reinterpret_cast<const char*>(bson_get_data(&doc)), doc.len);
}

// The documents as the tree path writes them, or its error.
std::vector<std::string> through_the_tree(std::string_view text) {
  std::vector<std::string> out;
  auto parsed = parse_shell_documents(text);
  if (!parsed) return {parsed.error().to_text()};
  for (const Document& doc : *parsed) {
    auto bson = to_bson(doc);
    if (!bson) return {bson.error().to_text()};
    out.push_back(bytes_of(bson->get()));
  }
  return out;
}

TEST(TextToBson, TheSameBytesAsTheTreeOrNone) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool direct;  // false: left to the tree
  };
  const std::vector<Case> cases = {
      {"{}", true},
      {"  {a: 1, 'b c': \"two\", d: [1, 2.5, -3, 1e300, 0x10, null, true, false, []], e: {}} ", true},
      {"{a: {b: {c: [[{d: 1}], {e: 'x'}]}}, f: 12345678901, g: NaN, h: -Infinity}", true},
      {"// a comment\n{a: /x+/ig, b: ObjectId('64b7f0c2a1b2c3d4e5f60718'), c: ISODate('2024-01-02T03:04:05Z')}", true},
      {"{a: NumberLong(5), b: NumberDecimal('1.5'), c: Timestamp(1, 2), d: BinData(0, 'AQID'), e: MinKey}", true},
      {"{'\\u00e9t\\u00e9': 'caf\\u00e9 \\ud83c\\udf83', \"tab\\t\": 'a\\0b', x: 'trailing comma',}", true},
      {"[{a: 1}, {b: [1, 2,]}, {}]", true},
      {"[]", true},
      {"{_id: 7, a: 1}", true},
      // Extended JSON inside a document is read as the value it spells.
      {"{a: {$oid: '64b7f0c2a1b2c3d4e5f60718'}, b: {$numberLong: '9'}, c: [{$date: 0}], d: {$x: 1}}", true},
      {"{a: {b: 1, b: 2}}", false},  // a repeated key keeps its first place
      {"{b: 1, a: 2, b: 3}", false},
      {"[{a: 1}, {a: 1, a: 1}]", false},
      {"{$oid: '64b7f0c2a1b2c3d4e5f60718'}", false},  // the whole document spells one value
      {"[{a: 1}, 5]", false},
      {"5", false},
      {"{a: 1} {b: 2}", false},
      {"{a: }", false},
      {"{a: [1, 2}", false},
      {"{'a\\0b': 1}", false},  // a key that BSON cannot hold
      {"", false},
      {std::string(300, '[') + std::string(300, ']'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    auto direct = shell_documents_bson(c.text);
    ASSERT_EQ(direct.has_value(), c.direct);
    if (!direct) continue;
    std::vector<std::string> written;
    for (const bson::Document& doc : *direct) written.push_back(bytes_of(doc.get()));
    EXPECT_EQ(written, through_the_tree(c.text));
  }
}

// For an insert: a new ObjectId "_id" first in each document that has none;
// a document with an "_id" of its own, at any place, is written as it is.
TEST(TextToBson, AnInsertedDocumentGetsANewIdFirstWhenItHasNone) {
  const std::string text =
      "[{a: 1, b: {_id: 'inner'}}, {a: 2, _id: 5, c: 'x'}, {_id: {x: 1}}, {}, {'_id': 'quoted', d: \"long\"}]";
  auto direct = shell_documents_bson(text, /*new_id=*/true);
  ASSERT_TRUE(direct.has_value());
  const std::vector<std::string> tree = through_the_tree(text);
  ASSERT_EQ(direct->size(), tree.size());
  const bool has_own_id[] = {false, true, true, false, true};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    SCOPED_TRACE(i);
    const bson_t& doc = (*direct)[i].get();
    if (has_own_id[i]) {
      EXPECT_EQ(bytes_of(doc), tree[i]);
      continue;
    }
    // The new id, then the members as the tree writes them.
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init(&it, &doc));
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_STREQ(bson_iter_key(&it), "_id");
    EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_OID);
    bson_t rest;
    bson_init(&rest);
    while (bson_iter_next(&it)) ASSERT_TRUE(bson_append_iter(&rest, nullptr, 0, &it));
    EXPECT_EQ(bytes_of(rest), tree[i]);
    bson_destroy(&rest);
  }
  // A repeated "_id" is still the tree's to read.
  EXPECT_FALSE(shell_documents_bson("{_id: 1, _id: 2}", /*new_id=*/true).has_value());
}

TEST(TextToBson, OneObjectAsTheTreeReadsIt) {
  struct Case {
    const char* text;
    bool direct;
  };
  const Case cases[] = {
      {"{a: 1, b: {c: [1, {d: 'x'}]}}", true},
      {" { } ", true},
      {"[{a: 1}]", false},
      {"   ", false},
      {"{a: 1, a: 2}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto direct = shell_object_bson(c.text);
    ASSERT_EQ(direct.has_value(), c.direct);
    if (!direct) continue;
    auto tree = parse_shell_object(c.text);
    ASSERT_OK(tree);
    auto bson = to_bson(*tree);
    ASSERT_OK(bson);
    EXPECT_EQ(bytes_of(direct->get()), bytes_of(bson->get()));
  }
}

// For a replacement: the document's own "_id" is handed over where it
// stands and the "_id" written there; one that has none gets it last.
TEST(TextToBson, AReplacementsIdIsWrittenInItsPlace) {
  struct Case {
    const char* text;
    const char* written;  // canonical Extended JSON; empty: left to the tree
    const char* own;      // the "_id" handed over, as Extended JSON; empty: none
  };
  const Case cases[] = {
      {"{a: 1, _id: 'x', b: {_id: 2}}", R"({ "a" : 1, "_id" : 7, "b" : { "_id" : 2 } })", R"({ "_id" : "x" })"},
      {"{a: 1}", R"({ "a" : 1, "_id" : 7 })", ""},
      {"{_id: {k: [1]}}", R"({ "_id" : 7 })", R"({ "_id" : { "k" : [ 1 ] } })"},
      {"{_id: 1, _id: 2}", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string own;
    IdWriterOf write_id([&](const bson_value_t* given, bson_t* out) {
      if (given != nullptr) {
        bson_t one = BSON_INITIALIZER;
        bson_append_value(&one, "_id", 3, given);
        char* json = bson_as_relaxed_extended_json(&one, nullptr);
        own = json;
        bson_free(json);
        bson_destroy(&one);
      }
      return BSON_APPEND_INT32(out, "_id", 7);
    });
    auto direct = shell_object_bson(c.text, &write_id);
    ASSERT_EQ(direct.has_value(), std::string_view(c.written) != "");
    if (!direct) continue;
    char* json = bson_as_relaxed_extended_json(&direct->get(), nullptr);
    EXPECT_EQ(std::string(json), c.written);
    bson_free(json);
    EXPECT_EQ(own, c.own);
  }
}

// Wide and many: a key repeated far apart is still found; a document of
// 100,000 members or 100,000 sub-documents is written whole.
TEST(TextToBson, WideAndManyMembers) {
  std::string wide = "{";
  for (int i = 0; i < 100000; ++i) wide += (i ? ",k" : "k") + std::to_string(i) + ": " + std::to_string(i);
  EXPECT_TRUE(shell_object_bson(wide + "}").has_value());
  EXPECT_FALSE(shell_object_bson(wide + ", k5: 1}").has_value());
  std::string many = "{items: [";
  for (int i = 0; i < 100000; ++i) many += (i ? ",{n: " : "{n: ") + std::to_string(i) + ", s: 'yy'}";
  many += "]}";
  auto direct = shell_object_bson(many);
  ASSERT_TRUE(direct.has_value());
  auto tree = to_bson(*parse_shell_object(many));
  ASSERT_OK(tree);
  EXPECT_EQ(bytes_of(direct->get()), bytes_of(tree->get()));
}

}  // namespace
}  // namespace mg::query
