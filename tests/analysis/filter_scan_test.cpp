/*
 * Checks how scan_filter sorts the conditions of a query filter into field kinds such as equality,
 * range or negation, and which flags it raises for $or, $expr and $text. Filters are written as
 * shell text, and each scan is printed by describe as one short line for comparison. A last test
 * shows that a scan accumulates over several calls.
 */
#include "analysis/filter_scan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "analysis/shell_doc.hpp"

namespace mg::analysis {
namespace {

// The switch has no default, so a compiler can warn when a new FieldKind is not handled; "?" is
// returned only for a value outside the listed ones.
std::string kind_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::equality:
      return "eq";
    case FieldKind::in:
      return "in";
    case FieldKind::range:
      return "range";
    case FieldKind::geo:
      return "geo";
    case FieldKind::negation:
      return "neg";
    case FieldKind::regex_unanchored:
      return "regex";
    case FieldKind::regex_case_insensitive:
      return "regex-i";
  }
  return "?";
}

// "path:kind path:kind |flags" for compact expectations.
std::string describe(const FilterScan& scan) {
  std::string out;
  for (const FilterField& field : scan.fields) out += field.path + ":" + kind_name(field.kind) + " ";
  out += "|";
  if (scan.has_or) out += "or ";
  if (scan.has_expr) out += "expr ";
  if (scan.has_text) out += "text ";
  return out;
}

TEST(FilterScan, Kinds) {
  struct Case {
    const char* filter;
    const char* expected;
  };
  // Several operators on one path give one entry: $ne with $gt is a negation in either order, and
  // $in with $gte is a range. Paths repeated across $and give separate entries, as in "a:eq
  // a:range". Branches of $or and $nor raise only the flag, and their fields are not listed. An
  // anchored regex is a range, unless the i option makes it case-insensitive.
  const Case cases[] = {
      {"{}", "|"},
      {"{status: 'A', qty: {$gt: 5}}", "status:eq qty:range |"},
      {"{a: {$gt: 1, $ne: 5}}", "a:neg |"},
      {"{a: {$ne: 5, $gt: 1}}", "a:neg |"},
      {"{a: {$in: [1, 2], $gte: 0}}", "a:range |"},
      {"{a: {$eq: 1, $in: [1]}}", "a:in |"},
      {"{a: {$elemMatch: {x: 1}}}", "a:eq |"},
      {"{a: {$exists: false}}", "a:neg |"},
      {"{a: {$exists: true}}", "a:range |"},
      {"{a: {$exists: 1}}", "a:range |"},
      {"{a: {$near: [0, 0], $ne: null}}", "a:neg |"},
      {"{loc: {$geoWithin: {$centerSphere: [[0, 0], 1]}}}", "loc:geo |"},
      {"{a: {b: 1}}", "a:eq |"},
      {"{a: {}}", "a:eq |"},
      {"{a: {b: 1, $gt: 2}}", "a:eq |"},
      {"{a: null, b: [1, 2]}", "a:eq b:eq |"},
      {"{name: /^abc/}", "name:range |"},
      {"{name: /\\Aabc/}", "name:range |"},
      {"{name: /abc/}", "name:regex |"},
      {"{name: /^abc/i}", "name:regex-i |"},
      {"{name: {$regex: '^abc', $options: 'i'}}", "name:regex-i |"},
      {"{name: {$options: 'i', $regex: '^abc'}}", "name:regex-i |"},
      {"{name: {$regex: /^abc/i}}", "name:regex-i |"},
      {"{name: {$regex: '^abc'}}", "name:range |"},
      {"{name: {$regex: 5}}", "name:regex |"},
      {"{name: {$options: 'i'}}", "name:eq |"},
      {"{a: {$regex: 'x', $ne: 1}}", "a:regex |"},
      {"{$and: [{a: 1}, {a: {$gt: 2}}, 7]}", "a:eq a:range |"},
      {"{$and: {a: 1}, b: 2}", "b:eq |"},
      {"{$or: [{a: 1}, {b: 2}], c: 3}", "c:eq |or "},
      {"{$nor: [{a: 1}]}", "|or "},
      {"{$and: [{$or: [{a: 1}]}, {$text: {$search: 'x'}}]}", "|or text "},
      {"{$expr: {$gt: ['$a', 1]}}", "|expr "},
      {"{$where: 'true'}", "|expr "},
      {"{$function: {}}", "|expr "},
      {"{$comment: 'x'}", "|"},
      {"{$jsonSchema: {required: ['a']}}", "$jsonSchema:eq |"},
      {"{'a.b': {$size: 2}, 'é': {$type: 'string'}}", "a.b:range é:range |"},
  };
  for (const Case& c : cases) {
    // A new scan for each row, since scan_filter adds to what it is given.
    FilterScan scan;
    scan_filter(testing::shell(c.filter), scan);
    EXPECT_EQ(describe(scan), c.expected) << c.filter;
  }
}

TEST(FilterScan, AppendsWithoutCapOrClearing) {
  std::string text = "{";
  for (int i = 0; i < 30; ++i) text += "f" + std::to_string(i) + ": 1, ";
  text += "}";
  FilterScan scan;
  // Set by hand: neither filter has $text, so the flag survives only if scan_filter does not reset
  // it. The 30 fields plus z give 31 entries.
  scan.has_text = true;
  scan_filter(testing::shell(text), scan);
  scan_filter(testing::shell("{z: 1}"), scan);
  EXPECT_EQ(scan.fields.size(), 31u);
  EXPECT_TRUE(scan.has_text);
}

}  // namespace
}  // namespace mg::analysis
