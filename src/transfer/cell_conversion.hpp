#pragma once
// One CSV cell of an import becomes a value by its column's type. Declared
// types are strict ("import.badValue" {value, expected}); the untyped rule
// guesses: leading zeros keep a text, exactly "true"/"false" are booleans,
// integers become Int32 or Int64, other finite numbers doubles, the rest
// stays text. Pure, safe on any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "query/value.hpp"

namespace mg::transfer {

// `type` is lower case; unknown names, "auto" and "" are untyped. Returns
// the value, std::nullopt for no value ("skip", "ignore"), or the error.
Result<std::optional<query::Value>> convert_cell(std::string_view type, std::string_view cell);

// `s` in lower case by the Unicode root locale (no language's rules), as
// column types and boolean cells are compared.
std::string unicode_lower(std::string_view s);

}  // namespace mg::transfer
