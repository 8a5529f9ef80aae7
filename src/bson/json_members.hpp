#pragma once
// The bounded JSON text reader of core/json_read.hpp under the limits that
// the BSON side names: nesting deeper than its limit is refused before
// anything that deep is built, and a cancelled token stops it early.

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

// Errors: "json" with the parser's message as detail (syntax, or "nested
// deeper than N levels"), "job.cancelled" when the token was cancelled.
Result<mg::Json> parse_json_text(std::string_view text, const JsonParseLimits& limits);

}  // namespace mg::bson
