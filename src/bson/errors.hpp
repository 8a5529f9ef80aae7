#pragma once
// Conversions of BSON and Extended JSON failures into AppError. Both give
// "other" with the failure's text as detail; they are kept apart so that a
// reader sees which layer failed.

#include <string_view>

#include "core/error.hpp"

namespace mg::bson {

// A BSON document that cannot be decoded (bad length, malformed element,
// nesting too deep).
AppError app_error_from_bson_raw(std::string_view message);
// An Extended JSON value that cannot be converted (an ObjectId text that is
// not 24 hexadecimal digits, a binary subtype above 255, a NUL in a key...).
AppError app_error_from_object_id(std::string_view message);

}  // namespace mg::bson
