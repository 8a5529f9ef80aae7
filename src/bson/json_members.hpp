#pragma once
// A bounded JSON text parser: it reads a whole text through nlohmann's event
// parser, refuses nesting deeper than its limit before building anything
// that deep, and stops early when its cancellation token is set. Objects
// find their keys through core/json.hpp's index, so a wide object costs time
// in proportion to its members; a repeated name keeps its first position
// and takes the last value.

#include <cstddef>
#include <string_view>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace mg::bson {

struct JsonParseLimits {
  std::size_t max_depth = 512;
  // Checked every few thousand values; may be null.
  const CancelToken* cancel = nullptr;
};

// Errors: "json" with the parser's message as detail (syntax, or "nesting
// too deep"), "job.cancelled" when the token was cancelled.
Result<mg::Json> parse_json_text(std::string_view text, const JsonParseLimits& limits);

}  // namespace mg::bson
