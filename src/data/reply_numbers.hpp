#pragma once
// Reading figures and flags out of server replies and index specifications.
//
// Server statistics arrive in whatever numeric type the server chose (Int32,
// Int64, Double, sometimes Decimal128); every figure shown to users is read
// through number_as_f64. A missing or non-numeric value is never an error:
// callers decide whether it reads as 0 or as null.
//
// Pure functions over borrowed BSON; safe on any thread.

#include <bson/bson.h>

#include <optional>
#include <string_view>

#include "bson/document.hpp"

namespace mg::data {

// The value an iterator stands on. libbson's accessor takes a non-const
// iterator but only reads through it.
inline const bson_value_t& value_of(const bson_iter_t& it) { return *bson_iter_value(const_cast<bson_iter_t*>(&it)); }

// A Double unchanged, an Int32 or Int64 converted, a Decimal128 through its
// decimal text parsed as a double (beyond the range of a double: infinity
// with its sign, or zero for a value too small); nullopt for every other
// type.
std::optional<double> number_as_f64(const bson_iter_t& it);
std::optional<double> number_as_f64(const bson_value_t& value);

// The top-level member `key` read by number_as_f64; nullopt when missing.
std::optional<double> number_member(bson::DocumentView doc, std::string_view key);

// The top-level member `key` when it is the BSON boolean true; a number, a
// text or absence all give false.
bool true_member(bson::DocumentView doc, std::string_view key);

// The embedded document under the top-level `key`; nullopt when missing or
// of another type.
std::optional<bson::DocumentView> document_member(bson::DocumentView doc, std::string_view key);

}  // namespace mg::data
