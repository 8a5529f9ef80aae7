// A pipeline's text written straight to the stage editor's JSON gives the
// very text that the tree parser and append_canonical_json give, or leaves
// the text to them where only the tree's rules can read it; cut into pieces
// of any size, the pieces join to the same text.

#include "query/text_to_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/json_form.hpp"
#include "query/shell_syntax.hpp"
#include "testing.hpp"

namespace mg::query {
namespace {

// The list as the tree path writes it, or its error.
std::string stages_through_the_tree(std::string_view text) {
  std::string out = "[";
  auto read = for_each_pipeline_stage(text, [&out](Document&& stage, std::size_t index) -> Status {
    if (index > 0) out += ',';
    append_canonical_json(out, stage);
    return {};
  });
  if (!read) return read.error().to_text();
  return out + "]";
}

std::string joined_pieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += piece;
  return out;
}

TEST(TextToJson, TheSameTextAsTheTreeOrNone) {
  struct Case {
    std::string text;
    bool direct;  // false: left to the tree
  };
  const std::vector<Case> cases = {
      {"", true},
      {"  \n\t ", true},
      {"[]", true},
      {" [ ] ", true},
      {"[{}]", true},
      {"[{$match: {n: {$in: [1, 2.5, -3, 1e300, 0x10, null, true, false, [], NaN, -Infinity]}}}]", true},
      {"[{$match: {s: {$in: ['w1', \"w2\", 'caf\\u00e9 \\ud83c\\udf83', 'a\\0b', 'tab\\t']}}}, {$limit: 5},]", true},
      {"{$match: {a: 1}}", true},  // one stage without its brackets
      {"// a comment\n[{$match: {a: /x+/ig, b: ObjectId('64b7f0c2a1b2c3d4e5f60718'), c: ISODate('2024-01-02')}}]",
       true},
      {"[{$project: {a: NumberLong(5), b: NumberDecimal('1.5'), c: Timestamp(1, 2), d: BinData(0, 'AQID')}}]", true},
      {"[{$match: {a: MinKey, b: MaxKey, c: undefined, d: new Date(0), e: UUID('0123456789abcdef0123456789abcdef'), f: "
       "NumberInt(7)}}]",
       true},
      {"[{'\\u00e9t\\u00e9': 1, \"k\\\"q\": 2, 'a.b': {c: [[{d: 1}], {e: 'x'}]}}]", true},
      // Extended JSON inside a stage is read as the value it spells.
      {"[{$match: {a: {$oid: '64b7f0c2a1b2c3d4e5f60718'}, b: {$numberLong: '9'}, c: [{$date: 0}], d: {$x: 1}}}]", true},
      {"[{$match: {a: {$numberInt: '1', b: 2, c: 3}}}]", true},  // not one value: stays a document
      // A repeated key keeps its first place and its last value.
      {"[{$match: {b: 1, a: 2, b: 3}}]", true},
      {"[{$match: {a: {b: [1, 2], b: [3]}}}, {$limit: 1}]", true},
      {"[{$limit: 1, $limit: 2}]", true},
      // Left to the tree: what it refuses, and a stage that is no plain
      // object.
      {"[{$match: {a: 1}}, 5]", false},
      {"[{$oid: '64b7f0c2a1b2c3d4e5f60718'}]", false},
      {"{$oid: '64b7f0c2a1b2c3d4e5f60718'}", false},
      {"5", false},
      {"// only a comment", false},
      {"[{$match: {a: 1}}", false},
      {"[{$match: {a: 1}} {$limit: 1}]", false},
      {"[{$match: {a: 1,, b: 2}}]", false},
      {"[{$match: {a: [1 2]}}]", false},
      {"[{$match: {a: }}]", false},
      {"[{$match: {a: 1}}] trailing", false},
      {"[,]", false},
      {std::string(300, '[') + std::string(300, ']'), false},
      {"[{a: " + std::string(300, '[') + std::string(300, ']') + "}]", false},
  };
  for (const auto& c : cases) {
    for (std::size_t piece_bytes : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      std::vector<std::string> pieces = {"before"};
      const bool direct = pipeline_stages_json(c.text, pieces, piece_bytes);
      EXPECT_EQ(direct, c.direct) << c.text;
      if (!direct) {
        EXPECT_EQ(pieces, std::vector<std::string>{"before"}) << c.text;
        continue;
      }
      ASSERT_FALSE(pieces.empty());
      EXPECT_EQ(pieces.front(), "before");
      pieces.erase(pieces.begin());
      EXPECT_EQ(joined_pieces(pieces), stages_through_the_tree(c.text)) << c.text << " in pieces of " << piece_bytes;
      if (piece_bytes == 1 && c.text.find("$match") != std::string::npos) {
        EXPECT_GT(pieces.size(), 2U) << c.text;
      }
    }
  }
}

// A repeated key found at an object's end takes back what was written of it,
// pieces cut meanwhile included.
TEST(TextToJson, ARepeatedKeyInALongObjectIsWrittenAgainAcrossPieces) {
  std::string text = "[{$match: {n: {$in: [";
  for (int i = 0; i < 2000; ++i) text += std::to_string(i) + ",";
  text += "]}, m: 1, n: 'last'}}, {$limit: 3}]";
  std::vector<std::string> pieces;
  ASSERT_TRUE(pipeline_stages_json(text, pieces, 64));
  EXPECT_EQ(joined_pieces(pieces), R"([{"$match":{"n":"last","m":{"$numberInt":"1"}}},{"$limit":{"$numberInt":"3"}}])");
  EXPECT_EQ(joined_pieces(pieces), stages_through_the_tree(text));
}

}  // namespace
}  // namespace mg::query
