/*
 * Checks a collation document field by field and builds a copy holding only the recognised fields,
 * in their original order. The first bad value ends the check with an error, so a caller gets a
 * complete result or none.
 */
#include "data/collation.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mg::data {
namespace {

AppError invalid(std::string_view field, std::string_view expected, const query::Value& found) {
  return other_error("invalid collation: `" + std::string(field) + "` must be " + std::string(expected) + ", found " +
                     std::string(query::bson_type_name(found)));
}

// The match is exact and case-sensitive: "Upper" is not "upper". A value that is no string gives
// false, so the caller reports both mistakes with one message.
template <std::size_t N>
bool one_of(const query::Value& value, const std::array<std::string_view, N>& choices) {
  if (!value.is(query::Kind::String)) return false;
  for (std::string_view choice : choices) {
    if (value.as_string() == choice) return true;
  }
  return false;
}

// Both integer widths widen to 64 bits so one range check serves them. Every other kind gives
// nullopt, a double such as 3.0 included.
std::optional<std::int64_t> integer(const query::Value& value) {
  if (value.is(query::Kind::Int32)) return value.as_int32();
  if (value.is(query::Kind::Int64)) return value.as_int64();
  return std::nullopt;
}

}  // namespace

Result<query::Document> collation_options(const query::Document& collation) {
  static constexpr std::array<std::string_view, 4> kFlags = {"caseLevel", "numericOrdering", "normalization",
                                                             "backwards"};
  static constexpr std::array<std::string_view, 3> kCaseFirst = {"upper", "lower", "off"};
  static constexpr std::array<std::string_view, 2> kAlternate = {"non-ignorable", "shifted"};
  static constexpr std::array<std::string_view, 2> kMaxVariable = {"punct", "space"};

  const query::Value* locale = collation.find("locale");
  // Looked up before the loop, which sees only fields that are present and could not notice a
  // missing one.
  if (locale == nullptr) return fail(other_error("invalid collation: missing field `locale`"));
  query::Document out;
  for (const auto& [key, value] : collation) {
    if (key == "locale") {
      if (!value.is(query::Kind::String)) return fail(invalid(key, "a string", value));
    } else if (std::find(kFlags.begin(), kFlags.end(), key) != kFlags.end()) {
      if (!value.is(query::Kind::Boolean)) return fail(invalid(key, "a boolean", value));
    } else if (key == "caseFirst") {
      if (!one_of(value, kCaseFirst)) return fail(invalid(key, "\"upper\", \"lower\" or \"off\"", value));
    } else if (key == "strength") {
      auto level = integer(value);
      if (!level) return fail(invalid(key, "an integer from 1 to 5", value));
      // A wrong kind was reported above by its type; here the number itself is shown. 1 and 5
      // pass, 0 and 6 fail.
      if (*level < 1 || *level > 5) {
        return fail(other_error("invalid collation: `strength` is out of range: " + std::to_string(*level) +
                                ", must be an integer from 1 to 5"));
      }
    } else if (key == "alternate") {
      if (!one_of(value, kAlternate)) return fail(invalid(key, "\"non-ignorable\" or \"shifted\"", value));
    } else if (key == "maxVariable") {
      if (!one_of(value, kMaxVariable)) return fail(invalid(key, "\"punct\" or \"space\"", value));
    } else {
      // Skips the append below, so an unrecognised field is left out of the result without an
      // error and its value is not checked.
      continue;
    }
    // Reached only by a field that passed its check. The value goes in as it was, so a 64-bit
    // `strength` is not narrowed.
    out.append(key, value);
  }
  return out;
}

}  // namespace mg::data
