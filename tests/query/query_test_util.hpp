#pragma once
// Helpers of the query tests: values and errors as short comparable texts.

#include <string>
#include <string_view>

#include "query/json_form.hpp"
#include "query/shell_syntax.hpp"

namespace mg::query::testing {

// The canonical Extended JSON text of the parsed value, or the error's plain
// text form (code, every param in key order).
inline std::string parsed(std::string_view text) {
  auto v = parse_shell_value(text);
  if (!v) return v.error().to_text();
  return to_canonical_json(*v).dump();
}

inline std::string error_text(std::string_view text) {
  auto v = parse_shell_value(text);
  if (v) return "no error: " + to_canonical_json(*v).dump();
  return v.error().to_text();
}

}  // namespace mg::query::testing
