/*
 * Turns the text of one imported cell into a typed value, following the type name chosen for it.
 * convert_cell tries the known names in turn and leaves any other name to untyped, which infers a
 * type from the text. The outcome has three forms: a value, an empty optional for a cell to be
 * left out, or an error. Numbers, dates and flags are read from the trimmed text, while strings
 * and "import.badValue" errors carry the cell as it came.
 */
#include "transfer/cell_conversion.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/codec.hpp"
#include "query/shell_syntax.hpp"
#include "query/text.hpp"

namespace mg::transfer {
namespace {

using query::Value;
using Converted = Result<std::optional<Value>>;

Converted bad_value(std::string_view cell, std::string_view expected) {
  return fail(AppError("import.badValue").with_param("value", cell).with_param("expected", expected));
}

Converted some(Value v) { return std::optional<Value>(std::move(v)); }

}  // namespace

// The root locale keeps the result the same on every machine: under Turkish rules "SIM" would not
// become "sim".
std::string unicode_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

Converted untyped(std::string_view t, std::string_view cell) {
  // A leading zero marks a code rather than a number, so "007" stays text; "0" and "0.5" go on to
  // the numeric readers.
  if (t.size() >= 2 && t[0] == '0' && !t.starts_with("0.")) return some(Value::string(std::string(cell)));
  if (t == "true") return some(Value::boolean(true));
  if (t == "false") return some(Value::boolean(false));
  if (t.empty()) return some(Value::string(std::string(cell)));
  if (auto n = query::text::read_int64(t)) {
    // The narrowest integer type wins: 2147483647 becomes an int32, 2147483648 an int64.
    if (*n >= std::numeric_limits<std::int32_t>::min() && *n <= std::numeric_limits<std::int32_t>::max()) {
      return some(Value::int32(static_cast<std::int32_t>(*n)));
    }
    return some(Value::int64(*n));
  }
  // A reading that is not finite stays text here, whereas the explicit "double" type accepts it.
  if (auto d = query::text::read_double_or_word(t); d && std::isfinite(*d)) return some(Value::dbl(*d));
  return some(Value::string(std::string(cell)));
}

}  // namespace

Result<std::optional<Value>> convert_cell(std::string_view type, std::string_view cell) {
  const std::string_view t = query::text::trim_blanks(cell);
  if (type == "string") return some(Value::string(std::string(cell)));
  if (type == "int" || type == "int32") {
    auto n = query::text::read_int64(t);
    // Out of range is an error, so the cast below cannot change the number.
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
      return bad_value(cell, "int32");
    }
    return some(Value::int32(static_cast<std::int32_t>(*n)));
  }
  if (type == "long" || type == "int64") {
    auto n = query::text::read_int64(t);
    if (!n) return bad_value(cell, "int64");
    return some(Value::int64(*n));
  }
  if (type == "double" || type == "number") {
    auto d = query::text::read_double_or_word(t);
    if (!d) return bad_value(cell, "double");
    return some(Value::dbl(*d));
  }
  if (type == "decimal") {
    // The cell goes inside a quoted literal: a quote or backslash in it
    // could change what is parsed, and no decimal holds one.
    if (t.find_first_of("\"\\") != std::string_view::npos) return bad_value(cell, "decimal");
    auto v = query::parse_shell_value("NumberDecimal(\"" + std::string(t) + "\")");
    if (!v || !v->is(query::Kind::Decimal128)) return bad_value(cell, "decimal");
    return some(std::move(*v));
  }
  if (type == "bool" || type == "boolean") {
    std::string lower = unicode_lower(t);
    if (lower == "1" || lower == "yes" || lower == "sim" || lower == "true") return some(Value::boolean(true));
    // An empty or blank cell counts as false, not as an error.
    if (lower.empty() || lower == "0" || lower == "no" || lower == "nao" || lower == "não" || lower == "false") {
      return some(Value::boolean(false));
    }
    return bad_value(cell, "boolean");
  }
  if (type == "date") {
    // A whole number is taken as milliseconds since the epoch before any date syntax is tried, so
    // "2024" is about two seconds into 1970, not a year.
    if (auto n = query::text::read_int64(t)) return some(Value::date_time(*n));
    auto ms = query::parse_shell_date(t);
    if (!ms) return bad_value(cell, "date");
    return some(Value::date_time(*ms));
  }
  if (type == "objectid") {
    query::ObjectId oid;
    if (!codec::read_hex(t, oid.bytes)) return bad_value(cell, "ObjectId");
    return some(Value::object_id(oid));
  }
  if (type == "null") return some(Value::null());
  if (type == "json") {
    auto v = query::parse_shell_value(t);
    // The parser's own error is passed on here instead of "import.badValue".
    if (!v) return fail(std::move(v).error());
    return some(std::move(*v));
  }
  // Success without a value, unlike "null", which yields a null value.
  if (type == "skip" || type == "ignore") return std::optional<Value>();
  return untyped(t, cell);
}

}  // namespace mg::transfer
