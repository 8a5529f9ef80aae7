#pragma once
// What kind of predicate constrains each field of a query filter.
//
// The scan looks only at the filter's shape, never at data. Plan analysis
// turns the kinds into findings; the index suggestion orders its keys by
// them (equality, then sort, then range). Pure; safe on any thread; never
// fails.

#include <string>
#include <vector>

#include "bson/document.hpp"

namespace mg::analysis {

// Kinds in rank order: when several operators constrain one field, the
// higher rank wins and an equal rank keeps the earlier kind.
enum class FieldKind { equality, in, range, geo, negation, regex_unanchored, regex_case_insensitive };

int field_kind_rank(FieldKind kind);

struct FilterField {
  // The filter key exactly as written; a dotted path stays one text.
  std::string path;
  FieldKind kind;
};

struct FilterScan {
  // One entry per constrained key in the order met, $and branches in place;
  // a path may occur several times.
  std::vector<FilterField> fields;
  bool has_or = false;    // $or or $nor
  bool has_expr = false;  // $expr, $where or $function
  bool has_text = false;  // $text
};

// Appends the fields of `filter` to `scan` and sets its flags; never clears.
void scan_filter(bson::DocumentView filter, FilterScan& scan);

}  // namespace mg::analysis
