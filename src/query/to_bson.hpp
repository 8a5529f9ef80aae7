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

// The same as append_value and append_members, letting each value go (null
// in its place) once it is written: a large document is not held twice,
// once as values and once as BSON.
Status append_value_releasing(std::string_view key, Value& value, bson_t* out);
Status append_members_releasing(Document& doc, bson_t* out);

}  // namespace mg::query
