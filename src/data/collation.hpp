#pragma once
// The check of a typed collation document before a find is sent.

#include "core/error.hpp"
#include "query/value.hpp"

namespace mg::data {

// The collation options of `collation`: "locale" (a string) is required;
// "caseLevel", "numericOrdering", "normalization" and "backwards" must be
// booleans, "caseFirst" one of "upper", "lower" or "off", "strength" an
// integer from 1 to 5, "alternate" "non-ignorable" or "shifted",
// "maxVariable" "punct" or "space". Other fields are not collation options
// and are left out of the result, which keeps the known fields in the
// typed order.
// Error: "other" with a detail naming the first field that is wrong.
Result<query::Document> collation_options(const query::Document& collation);

}  // namespace mg::data
