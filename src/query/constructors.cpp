// Constructor calls of the shell syntax: ObjectId('…'), ISODate('…'),
// NumberLong(…), UUID('…'), BinData(…), Timestamp(…), RegExp(…) and their
// aliases. Nothing is evaluated: the arguments are values of the grammar and
// only the names below are known.

#include <bson/bson.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "core/codec.hpp"
#include "core/numeric.hpp"
#include "core/uuid.hpp"
#include "query/parser_internal.hpp"
#include "query/shell_syntax.hpp"
#include "query/text.hpp"

namespace mg::query::detail {

namespace {

// Integer coercion: integral finite doubles (clamped), strings of an optional
// sign and digits (blanks around allowed), Int32 and Int64.
std::optional<std::int64_t> to_integer(const Value& v) {
  switch (v.kind()) {
    case Kind::Int32:
      return v.as_int32();
    case Kind::Int64:
      return v.as_int64();
    case Kind::Double: {
      double d = v.as_double();
      // NaN and the infinities stop at the first test and 2.5 at the second. What is left is whole
      // but may lie outside the 64-bit range, so it is clamped: 1e300 becomes the largest int64,
      // where a plain cast would be undefined.
      if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
      return saturate_to_i64(d);
    }
    case Kind::String:
      return text::read_int64(text::trim_blanks(v.as_string()));
    default:
      return std::nullopt;
  }
}

// Unlike in to_integer, a double passes through unchanged, fractions, NaN and infinities included.
// An Int64 beyond 2^53 is rounded to a neighbouring double: 9007199254740993 gives
// 9007199254740992.
std::optional<double> to_number(const Value& v) {
  switch (v.kind()) {
    case Kind::Double:
      return v.as_double();
    case Kind::Int32:
      return static_cast<double>(v.as_int32());
    case Kind::Int64:
      return static_cast<double>(v.as_int64());
    case Kind::String:
      return text::read_double_or_word(text::trim_blanks(v.as_string()));
    default:
      return std::nullopt;
  }
}

// A date's millisecond count: as to_integer, but never from a string.
std::optional<std::int64_t> to_date_number(const Value& v) {
  if (v.kind() == Kind::String) return std::nullopt;
  return to_integer(v);
}

ObjectId new_object_id() {
  bson_oid_t oid;
  // A null context makes libbson use its default one, which gives a new id on each call.
  bson_oid_init(&oid, nullptr);
  ObjectId out;
  std::copy(std::begin(oid.bytes), std::end(oid.bytes), out.bytes.begin());
  return out;
}

// A constructor's own failure; the caller adds "func" and the position.
struct CallFailure {
  AppError error;
};

using CallResult = std::expected<Value, CallFailure>;

std::unexpected<CallFailure> call_fail(std::string code) {
  return std::unexpected(CallFailure{AppError(std::move(code))});
}

CallResult object_id_call(const std::vector<Value>& args) {
  if (args.empty()) return Value::object_id(new_object_id());
  if (!args[0].is(Kind::String)) return call_fail("parse.fn.hexArg");
  const std::string& s = args[0].as_string();
  ObjectId oid;
  if (!codec::read_hex(s, oid.bytes)) return call_fail("parse.fn.hexId");
  return Value::object_id(oid);
}

// A string is settled by parse_shell_date alone, and its error goes out with its own code rather
// than parse.fn.dateArg. Numbers are milliseconds since the Unix epoch: Date(0) is its start, and
// Date(1.5) is refused because to_integer wants a whole number.
CallResult date_call(const std::vector<Value>& args) {
  if (args.empty()) {
    auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    return Value::date_time(now.time_since_epoch().count());
  }
  if (args[0].is(Kind::String)) {
    auto ms = parse_shell_date(args[0].as_string());
    if (!ms) return std::unexpected(CallFailure{std::move(ms).error()});
    return Value::date_time(*ms);
  }
  if (auto ms = to_date_number(args[0])) return Value::date_time(*ms);
  return call_fail("parse.fn.dateArg");
}

CallResult decimal_call(const std::vector<Value>& args) {
  std::string text = "0";
  if (!args.empty()) {
    const Value& a = args[0];
    switch (a.kind()) {
      case Kind::String:
        text = a.as_string();
        break;
      case Kind::Double:
        text = text::shortest_positional(a.as_double());
        break;
      case Kind::Int32:
        text = text::shortest_positional(static_cast<double>(a.as_int32()));
        break;
      case Kind::Int64:
        text = text::shortest_positional(static_cast<double>(a.as_int64()));
        break;
      default:
        return call_fail("parse.fn.badArg");
    }
  }
  // The text goes through the Extended JSON reader, so NumberDecimal('1.5') and {$numberDecimal:
  // '1.5'} accept the same texts and give the same value. Without arguments the text is still "0".
  Document doc;
  doc.append("$numberDecimal", Value::string(std::move(text)));
  auto value = read_extended_json_value(doc);
  if (!value) return call_fail("parse.fn.badDecimal");
  return std::move(*value);
}

CallResult uuid_call(const std::vector<Value>& args) {
  if (args.empty()) {
    const UuidBytes fresh = uuid_v4_bytes();
    return Value::binary(4, std::vector<std::uint8_t>(fresh.begin(), fresh.end()));
  }
  if (!args[0].is(Kind::String)) return call_fail("parse.fn.stringArg");
  auto bytes = mg::parse_uuid(args[0].as_string());
  if (!bytes) return call_fail("parse.fn.badUuid");
  return Value::binary(4, std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
}

CallResult bin_data_call(const std::vector<Value>& args) {
  if (args.size() < 2) return call_fail("parse.fn.binDataUsage");
  auto subtype = to_integer(args[0]);
  if (!subtype || !args[1].is(Kind::String)) return call_fail("parse.fn.binDataUsage");
  char hex[32];
  // The reader expects the subtype as hexadecimal text: 5 becomes "05" and 128 becomes "80". Its
  // limit of one byte also does the range check for this call: 256 becomes "100" and is refused,
  // and -1 becomes sixteen f digits, which fit the buffer and are refused too.
  std::snprintf(hex, sizeof hex, "%02llx", static_cast<unsigned long long>(*subtype));
  Document body;
  body.append("base64", args[1]);
  body.append("subType", Value::string(hex));
  Document doc;
  doc.append("$binary", Value::document(std::move(body)));
  auto value = read_extended_json_value(doc);
  if (!value) return call_fail("parse.fn.badBase64");
  return std::move(*value);
}

CallResult timestamp_call(const std::vector<Value>& args) {
  // A missing or non-integer part counts as 0, and a larger one keeps its low 32 bits: 4294967296
  // gives 0 and -1 gives 4294967295. The $timestamp form is stricter and refuses such values.
  auto low32 = [](std::optional<std::int64_t> v) { return static_cast<std::uint32_t>(v.value_or(0)); };
  if (args.empty()) return Value::timestamp(0, 0);
  if (args.size() == 1) {
    // The single argument is a document such as {t: 1, i: 2}; the keys may come in any order and
    // others are ignored.
    if (!args[0].is(Kind::Document)) return call_fail("parse.fn.timestampUsage");
    const Document& d = args[0].as_document();
    const Value* t = d.find("t");
    const Value* i = d.find("i");
    return Value::timestamp(low32(t ? to_integer(*t) : std::nullopt), low32(i ? to_integer(*i) : std::nullopt));
  }
  return Value::timestamp(low32(to_integer(args[0])), low32(to_integer(args[1])));
}

CallResult regexp_call(const std::vector<Value>& args) {
  if (args.empty() || !args[0].is(Kind::String)) return call_fail("parse.fn.regexpUsage");
  // Options that are not a string are dropped without an error.
  std::string_view options = args.size() >= 2 && args[1].is(Kind::String) ? std::string_view(args[1].as_string()) : "";
  return build_regex(args[0].as_string(), options);
}

// Names match exactly, case included. parse_call comes here after the closing parenthesis, so a
// syntax error in the arguments is reported before an unknown name.
CallResult dispatch(std::string_view name, const std::vector<Value>& args) {
  if (name == "ObjectId" || name == "ObjectID") return object_id_call(args);
  if (name == "Date" || name == "ISODate") return date_call(args);
  if (name == "NumberLong" || name == "Long") {
    auto v = args.empty() ? std::nullopt : to_integer(args[0]);
    if (!v) return call_fail("parse.fn.intArg");
    return Value::int64(*v);
  }
  if (name == "NumberInt" || name == "Int32") {
    auto v = args.empty() ? std::nullopt : to_integer(args[0]);
    // to_integer yields 64 bits, so the range is tested before the cast narrows it: 2147483648 is
    // refused instead of turning into a negative number.
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
      return call_fail("parse.fn.int32Arg");
    }
    return Value::int32(static_cast<std::int32_t>(*v));
  }
  if (name == "NumberDouble" || name == "Double") {
    auto v = args.empty() ? std::nullopt : to_number(args[0]);
    if (!v) return call_fail("parse.fn.numberArg");
    return Value::dbl(*v);
  }
  if (name == "NumberDecimal" || name == "Decimal128") return decimal_call(args);
  if (name == "UUID") return uuid_call(args);
  if (name == "BinData") return bin_data_call(args);
  if (name == "Timestamp") return timestamp_call(args);
  if (name == "RegExp") return regexp_call(args);
  if (name == "MinKey") return Value::min_key();
  if (name == "MaxKey") return Value::max_key();
  return call_fail("parse.fn.unknown");
}

}  // namespace

Result<Value> parse_call(Cursor& cur, std::string name, std::size_t start) {
  // The depth lives in the cursor, so it adds up over nested calls, and a deeply nested text fails
  // here instead of exhausting the stack. It is lowered again once the argument list is closed.
  if (++cur.depth > kMaxDepth) return fail(cur.error_here("parse.tooDeep"));
  TRY(expect_char(cur, '('));
  std::vector<Value> args;
  for (;;) {
    cur.skip_blanks();
    // Tested before each argument, so that an empty list and a comma before the parenthesis are
    // both accepted: UUID() and NumberInt(1,) end here.
    if (!cur.at_end() && cur.peek() == ')') {
      cur.advance();
      break;
    }
    args.push_back(TRY(parse_value_at(cur)));
    cur.skip_blanks();
    if (cur.at_end()) return fail(cur.error_here("parse.expectedArgSeparator"));
    char32_t c = cur.peek();
    cur.advance();
    if (c == ',') continue;
    if (c == ')') break;
    return fail(cur.error_here("parse.expectedArgSeparator"));
  }
  --cur.depth;
  auto result = dispatch(name, args);
  if (result) return std::move(*result);
  // The cursor now stands behind the closing parenthesis, so it is moved back to `start` for
  // error_here to report the call itself. The failure keeps its code and parameters and gains the
  // constructor's name.
  cur.set_pos(start);
  AppError error = std::move(result.error().error);
  AppError located = cur.error_here(error.code());
  for (const auto& [k, v] : error.params()) located.with_param(k, v);
  located.with_param("func", std::move(name));
  return fail(std::move(located));
}

}  // namespace mg::query::detail
