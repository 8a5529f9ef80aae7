#include "data/reply_numbers.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include "bson/elements.hpp"

namespace mg::data {

namespace {

std::optional<double> decimal_reading(const bson_decimal128_t& dec) {
  char text[BSON_DECIMAL128_STRING];
  bson_decimal128_to_string(&dec, text);
  const char* end = text + std::strlen(text);
  double value = 0;
  // from_chars is locale-independent and reads "Infinity" and "NaN" too.
  auto [ptr, ec] = std::from_chars(text, end, value);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: the text is "[-]d[.ddd]E[+|-]n" with a
    // large exponent, whose sign says whether it overflowed (infinity) or
    // underflowed (zero), as a double reading of the decimal would.
    const bool negative = text[0] == '-';
    const char* exponent = std::strchr(text, 'E');
    const bool tiny = exponent != nullptr && exponent[1] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> number_as_f64(const bson_value_t& value) {
  switch (value.value_type) {
    case BSON_TYPE_DOUBLE:
      return value.value.v_double;
    case BSON_TYPE_INT32:
      return static_cast<double>(value.value.v_int32);
    case BSON_TYPE_INT64:
      return static_cast<double>(value.value.v_int64);
    case BSON_TYPE_DECIMAL128:
      return decimal_reading(value.value.v_decimal128);
    default:
      return std::nullopt;
  }
}

std::optional<double> number_as_f64(const bson_iter_t& it) { return number_as_f64(value_of(it)); }

std::optional<double> number_member(bson::DocumentView doc, std::string_view key) {
  auto it = bson::find(doc, key);
  if (!it) return std::nullopt;
  return number_as_f64(*it);
}

bool true_member(bson::DocumentView doc, std::string_view key) {
  auto it = bson::find(doc, key);
  return it && BSON_ITER_HOLDS_BOOL(&*it) && bson_iter_bool(&*it);
}

std::optional<bson::DocumentView> document_member(bson::DocumentView doc, std::string_view key) {
  auto it = bson::find(doc, key);
  if (!it || !BSON_ITER_HOLDS_DOCUMENT(&*it)) return std::nullopt;
  return bson::child_of(*it);
}

}  // namespace mg::data
