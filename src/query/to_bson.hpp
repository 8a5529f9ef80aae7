#pragma once
// Conversion of the parser's values into libbson documents, done only when a
// value is sent to the server.

#include <bson/bson.h>

#include <utility>

#include "bson/document.hpp"
#include "core/error.hpp"
#include "query/value.hpp"

namespace mg::query {

// Appends every member of `doc` to `out` (an initialised bson_t).
// Fails with "mongo" (detail names the key) when a key, a regular-expression
// pattern or options, or a JavaScript code key holds a NUL character, which
// BSON cannot store; `out` is then partly written and must be dropped.
Status append_members(const Document& doc, bson_t* out);
// Appends one value under `key`.
Status append_value(std::string_view key, const Value& value, bson_t* out);

// A new BSON document holding `doc`.
Result<bson::Document> to_bson(const Document& doc);

}  // namespace mg::query
