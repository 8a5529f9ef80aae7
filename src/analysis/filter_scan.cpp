/*
 * Sorts the keys of a query filter into constrained fields and whole-filter flags. scan_filter
 * walks the keys and descends into $and; an ordinary key goes to value_kind, which tells plain
 * values, regular expressions and operator documents apart. For an operator document,
 * operator_kind rates each operator and keeps the one of highest rank.
 */
#include "analysis/filter_scan.hpp"

#include <bson/bson.h>

#include <optional>
#include <string_view>

#include "bson/elements.hpp"

namespace mg::analysis {
namespace {

std::string_view text_of(const bson_iter_t& it) {
  uint32_t length = 0;
  const char* text = bson_iter_utf8(&it, &length);
  return {text, length};
}

// A regular expression's pattern and options as libbson stores them.
std::pair<std::string_view, std::string_view> regex_of(const bson_iter_t& it) {
  const char* options = nullptr;
  const char* pattern = bson_iter_regex(&it, &options);
  return {pattern ? pattern : "", options ? options : ""};
}

// The case-insensitive test comes first, so /^abc/i is regex_case_insensitive although it is
// anchored, while /^abc/ is a range.
FieldKind regex_kind(std::string_view pattern, std::string_view options) {
  if (options.find('i') != std::string_view::npos) return FieldKind::regex_case_insensitive;
  // An anchored prefix search can use an index range.
  if (pattern.starts_with('^') || pattern.starts_with("\\A")) return FieldKind::range;
  return FieldKind::regex_unanchored;
}

FieldKind regex_operator_kind(bson::DocumentView operators, const bson_iter_t& regex) {
  std::string_view pattern;
  // An owned string, since options can come from two places and are joined: the sibling $options
  // and the regex value's own. {$regex: /^ab/, $options: "i"} therefore counts as
  // case-insensitive.
  std::string options;
  if (auto extra = bson::find(operators, "$options"); extra && bson_iter_type(&*extra) == BSON_TYPE_UTF8) {
    options = text_of(*extra);
  }
  if (bson_iter_type(&regex) == BSON_TYPE_UTF8) {
    pattern = text_of(regex);
  } else if (bson_iter_type(&regex) == BSON_TYPE_REGEX) {
    auto [own_pattern, own_options] = regex_of(regex);
    pattern = own_pattern;
    options += own_options;
  }
  return regex_kind(pattern, options);
}

std::optional<FieldKind> operator_candidate(bson::DocumentView operators, const bson_iter_t& it) {
  const std::string_view key = bson::key_of(it);
  if (key == "$eq" || key == "$all" || key == "$elemMatch") return FieldKind::equality;
  if (key == "$in") return FieldKind::in;
  if (key == "$ne" || key == "$nin" || key == "$not") return FieldKind::negation;
  if (key == "$near" || key == "$nearSphere" || key == "$geoWithin" || key == "$geoIntersects") return FieldKind::geo;
  if (key == "$exists") {
    const bool is_false = bson_iter_type(&it) == BSON_TYPE_BOOL && !bson_iter_bool(&it);
    return is_false ? FieldKind::negation : FieldKind::range;
  }
  if (key == "$regex") return regex_operator_kind(operators, it);
  // Already read together with $regex, so it adds no kind of its own.
  if (key == "$options") return std::nullopt;
  // Comparisons such as $gt and $lte end up here, and so does any operator not named above.
  return FieldKind::range;
}

FieldKind operator_kind(bson::DocumentView operators) {
  std::optional<FieldKind> kind;
  for (const bson_iter_t& it : bson::elements(operators)) {
    auto candidate = operator_candidate(operators, it);
    // For {$gte: 1, $ne: 5} the range (2) is replaced by the negation (4). The strict comparison
    // is what lets the earlier kind win a tie.
    if (candidate && (!kind || field_kind_rank(*candidate) > field_kind_rank(*kind))) kind = candidate;
  }
  return kind.value_or(FieldKind::equality);
}

FieldKind value_kind(const bson_iter_t& it) {
  if (bson_iter_type(&it) == BSON_TYPE_REGEX) {
    auto [pattern, options] = regex_of(it);
    return regex_kind(pattern, options);
  }
  if (bson_iter_type(&it) == BSON_TYPE_DOCUMENT) {
    auto child = bson::child_of(it);
    auto first = bson::elements(*child).begin();
    // The first key alone decides: {$gt: 1} is read as operators, while {x: 1} is a literal
    // sub-document compared for equality, as is {}.
    if (first != std::default_sentinel && bson::key_of(*first).starts_with('$')) return operator_kind(*child);
  }
  return FieldKind::equality;
}

}  // namespace

// The two regex kinds share the top rank, so neither replaces the other in operator_kind.
int field_kind_rank(FieldKind kind) {
  switch (kind) {
    case FieldKind::equality:
      return 0;
    case FieldKind::in:
      return 1;
    case FieldKind::range:
      return 2;
    case FieldKind::geo:
      return 3;
    case FieldKind::negation:
      return 4;
    case FieldKind::regex_unanchored:
    case FieldKind::regex_case_insensitive:
      return 5;
  }
  return 0;
}

void scan_filter(bson::DocumentView filter, FilterScan& scan) {
  for (const bson_iter_t& it : bson::elements(filter)) {
    const std::string_view key = bson::key_of(it);
    if (key == "$or" || key == "$nor") {
      // The branches are not entered, so fields named only inside $or or $nor do not appear in
      // scan.fields.
      scan.has_or = true;
    } else if (key == "$and") {
      if (bson_iter_type(&it) != BSON_TYPE_ARRAY) continue;
      for (const bson_iter_t& branch : bson::elements(*bson::child_of(it))) {
        // Passes the same `scan` on, so {$and: [{a: 1}, {b: {$gt: 2}}], c: 3} lists a, b and c in
        // that order, just as if they stood side by side.
        if (bson_iter_type(&branch) == BSON_TYPE_DOCUMENT) scan_filter(*bson::child_of(branch), scan);
      }
    } else if (key == "$expr" || key == "$where" || key == "$function") {
      scan.has_expr = true;
    } else if (key == "$text") {
      scan.has_text = true;
    } else if (key != "$comment") {
      scan.fields.push_back({std::string(key), value_kind(it)});
    }
  }
}

}  // namespace mg::analysis
