// Extended JSON (canonical, relaxed and legacy forms) to BSON.

#include <bson/bson.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/json.hpp"

#include "bson/elements.hpp"
#include "bson/errors.hpp"
#include "bson/extended_json.hpp"
#include "bson/scalar_text.hpp"
#include "core/codec.hpp"
#include "core/uuid.hpp"

namespace mg::bson {

namespace {

using Json = mg::Json;

// Keys that make an object the form of one BSON value. An object holding
// any of them must be exactly that value's form.
constexpr std::string_view kTypeKeys[] = {
    "$oid",       "$symbol", "$numberInt", "$numberLong", "$numberDouble", "$numberDecimal",
    "$binary",    "$uuid",   "$code",      "$scope",      "$timestamp",    "$regularExpression",
    "$dbPointer", "$date",   "$minKey",    "$maxKey",     "$undefined",
};

// The shortest key in the table has four characters, so the first test turns away ordinary keys
// without walking it. "$regex" and "$options" are not in the table, because query operators use
// the same names; append_special looks for "$regex" separately.
bool is_type_key(std::string_view key) {
  if (key.size() < 4 || key[0] != '$') return false;
  for (std::string_view k : kTypeKeys) {
    if (k == key) return true;
  }
  return false;
}

// A short JSON text of `v` for error details.
std::string shown(const Json& v) {
  // The replace handler matters: dump() throws on invalid UTF-8 by default, and building an error
  // text must not raise a second error.
  std::string text = v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  constexpr std::size_t kMax = 80;
  if (text.size() > kMax) {
    text.resize(kMax);
    text += "...";
  }
  return text;
}

// Returns std::unexpected and not a finished Result, so the same call can be returned from
// functions giving Status, Result<bool> or Result<Document>.
std::unexpected<AppError> bad(std::string_view message) { return fail(app_error_from_object_id(message)); }

// For {"$minKey": 2} the detail reads: "$minKey" must be the number 1, got 2.
std::unexpected<AppError> bad_form(std::string_view type_key, std::string_view expected, const Json& got) {
  return bad("\"" + std::string(type_key) + "\" must be " + std::string(expected) + ", got " + shown(got));
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The whole text has to be the number: spaces, a leading plus, trailing characters and overflow
// all give nullopt. As an Int32, "-5" is read and "2147483648" is refused, never wrapped.
template <class Int>
std::optional<Int> parse_integer_text(std::string_view text) {
  if (text.empty() || text[0] == '+') return std::nullopt;
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_double_text(std::string_view text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  // Only decimal digits, a point and an exponent; from_chars alone would also
  // take words such as "inf" and hexadecimal-free forms we do not write.
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos || text[0] == '+') {
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A text that is only partly a number, such as "1.5-", leaves `end` short of the end. "1e400" is
  // reported as out of range, so it is refused and does not turn into infinity.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Extended JSON writes a UUID in the hyphenated 8-4-4-4-12 form only.
std::optional<UuidBytes> parse_uuid_hyphenated(std::string_view text) {
  // The length test turns away 32 bare digits before parse_uuid sees them.
  if (text.size() != 36) return std::nullopt;
  return mg::parse_uuid(text);
}

std::optional<std::uint32_t> as_uint32(const Json& v) {
  // is_number_integer is also true for unsigned numbers, so the unsigned case comes first.
  // 4294967295 passes; 4294967296, -1 and 1.0 (a float) give nullopt.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= UINT32_MAX) return static_cast<std::uint32_t>(u);
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0 && i <= static_cast<std::int64_t>(UINT32_MAX)) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

// Checks that `obj` has exactly the keys in `keys` (in any order).
bool has_exactly(const Json& obj, std::initializer_list<std::string_view> keys) {
  // An object holds a key once, so equal sizes plus the presence of every listed key mean that
  // there is no other key. This relies on `keys` naming no key twice.
  if (obj.size() != keys.size()) return false;
  for (std::string_view k : keys) {
    if (!obj.contains(k)) return false;
  }
  return true;
}

// The bson_append calls report failure with a bare false, for instance when the document would
// outgrow libbson's size limit. This turns that into an error naming the key.
std::unexpected<AppError> append_failed(std::string_view key) {
  return bad("value under key \"" + std::string(key) + "\" does not fit in the document");
}

// Copies JSON into a bson_t that the caller owns. append picks the BSON type from the JSON type;
// arrays go to fill_array, and objects go first to append_special and, when they are ordinary
// documents, to fill_document. Both fill methods call append again for each member, and the depth
// passed along bounds that recursion. After a failure the target may hold part of the content, so
// the caller has to discard it.
class Reader {
 public:
  // Appends `v` under `key` to `doc`, whose own nesting level is `depth`.
  Status append(bson_t& doc, std::string_view key, const Json& v, std::size_t depth) {
    // An empty string_view may carry a null pointer, which libbson does not take as a key. The
    // length is passed along because a string_view need not end in a NUL.
    const char* k = key.empty() ? "" : key.data();
    const int klen = static_cast<int>(key.size());
    bool ok = true;
    switch (v.type()) {
      case Json::value_t::null:
        ok = bson_append_null(&doc, k, klen);
        break;
      case Json::value_t::boolean:
        ok = bson_append_bool(&doc, k, klen, v.get<bool>());
        break;
      case Json::value_t::number_integer: {
        const auto i = v.get<std::int64_t>();
        // Parsed text brings its negative numbers here: -2147483648 still fits an Int32,
        // -2147483649 becomes an Int64.
        ok = i >= INT32_MIN && i <= INT32_MAX ? bson_append_int32(&doc, k, klen, static_cast<std::int32_t>(i))
                                              : bson_append_int64(&doc, k, klen, i);
        break;
      }
      case Json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT32_MAX)) {
          ok = bson_append_int32(&doc, k, klen, static_cast<std::int32_t>(u));
        } else if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
          ok = bson_append_int64(&doc, k, klen, static_cast<std::int64_t>(u));
        } else {
          // No BSON integer holds a value above 2^63 - 1. The double may lose low digits:
          // 18446744073709551615 is stored as 18446744073709551616.
          ok = bson_append_double(&doc, k, klen, static_cast<double>(u));
        }
        break;
      }
      case Json::value_t::number_float:
        ok = bson_append_double(&doc, k, klen, v.get<double>());
        break;
      case Json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        // Keeps the cast to int below from wrapping. A NUL inside the text is accepted, as the
        // length is passed explicitly.
        if (s.size() > INT32_MAX - 5) return bad("text under key \"" + std::string(key) + "\" is too long");
        ok = bson_append_utf8(&doc, k, klen, s.data(), static_cast<int>(s.size()));
        break;
      }
      case Json::value_t::array: {
        // `depth` is the level of `doc`, so the child stands one level lower. With `doc` at level
        // 400 an array inside it is refused.
        if (depth + 1 > kMaxDepth) return too_deep();
        bson_t child;
        if (!bson_append_array_begin(&doc, k, klen, &child)) return append_failed(key);
        // The status is held back until the child is closed. Between begin and end libbson treats
        // the parent as unfinished, and returning at once on an error would leave it in that
        // state.
        Status filled = fill_array(child, v, depth + 1);
        ok = bson_append_array_end(&doc, &child);
        TRY(std::move(filled));
        break;
      }
      case Json::value_t::object: {
        // Comes before the depth test because a single value adds no level: inside a document at
        // level 400, {"$numberInt": "5"} is still accepted while {"a": 5} is too deep.
        if (TRY(append_special(doc, key, v, depth))) return {};
        if (depth + 1 > kMaxDepth) return too_deep();
        bson_t child;
        if (!bson_append_document_begin(&doc, k, klen, &child)) return append_failed(key);
        Status filled = fill_document(child, v, depth + 1);
        ok = bson_append_document_end(&doc, &child);
        TRY(std::move(filled));
        break;
      }
      case Json::value_t::binary:
      case Json::value_t::discarded:
        return bad("JSON value of type " + std::string(v.type_name()) + " has no BSON form");
    }
    if (!ok) return append_failed(key);
    return {};
  }

  // Appends the members of `obj` in their order, straight into `doc`; `depth` is the level of
  // `doc` itself. It does not test whether `obj` as a whole is the form of a single value.
  Status fill_document(bson_t& doc, const Json& obj, std::size_t depth) {
    for (const auto& [key, value] : obj.items()) {
      // BSON ends a key at its first NUL, so such a key could not be stored whole.
      if (holds_nul(key)) return bad("key " + shown(Json(key)) + " contains a NUL character");
      TRY(append(doc, key, value, depth));
    }
    return {};
  }

  // A BSON array is a document whose keys are the positions as decimal text: ["a", "b"] is stored
  // as {"0": "a", "1": "b"}.
  Status fill_array(bson_t& doc, const Json& arr, std::size_t depth) {
    char buf[16];
    std::uint32_t index = 0;
    for (const Json& value : arr) {
      const char* key = nullptr;
      // `key` may point into `buf`, which the next round overwrites, so it is good for this one
      // append only.
      const std::size_t len = bson_uint32_to_string(index++, &key, buf, sizeof buf);
      TRY(append(doc, std::string_view(key, len), value, depth));
    }
    return {};
  }

  // Appends `obj` as the single value it denotes and returns true, or
  // returns false when it is an ordinary document. Fails when it holds a
  // type key but is not exactly that type's form.
  Result<bool> append_special(bson_t& doc, std::string_view key, const Json& obj, std::size_t depth) {
    std::string_view type_key;
    bool legacy_regex = false;
    for (const auto& [k, value] : obj.items()) {
      if (is_type_key(k)) {
        // The first type key found decides the branch, except that "$scope" gives way to a later
        // one. So {"$scope": {}, "$code": "x"} is read under "$code", just as with the keys the
        // other way round. Two unrelated type keys are refused later by `only`.
        if (type_key.empty() || type_key == "$scope") type_key = k;
      } else if (k == "$regex") {
        legacy_regex = true;
      }
    }
    // "$regex" counts only when no type key is present; beside one it is a stray key that `only`
    // refuses.
    if (type_key.empty()) {
      if (legacy_regex) return append_legacy_regex(doc, key, obj);
      return false;
    }

    const char* k = key.empty() ? "" : key.data();
    const int klen = static_cast<int>(key.size());
    const Json& v = obj.at(std::string(type_key));
    // The branches call this so that a type key with stray neighbours, as in {"$oid": "...", "a":
    // 1}, is an error and not a document with odd keys.
    auto only = [&](std::initializer_list<std::string_view> keys) -> Status {
      if (has_exactly(obj, keys)) return {};
      return bad("\"" + std::string(type_key) + "\" cannot be combined with the other keys of " + shown(obj));
    };
    bool ok = true;

    if (type_key == "$oid") {
      TRY(only({"$oid"}));
      ok = TRY(append_oid(doc, key, v));
    } else if (type_key == "$symbol") {
      TRY(only({"$symbol"}));
      if (!v.is_string()) return bad_form(type_key, "a string", v);
      const auto& s = v.get_ref<const std::string&>();
      ok = bson_append_symbol(&doc, k, klen, s.data(), static_cast<int>(s.size()));
    } else if (type_key == "$numberInt") {
      TRY(only({"$numberInt"}));
      // The number must be given as text, so {"$numberInt": 5} fails. "2147483648" fails as well:
      // the type was named, so it does not widen to Int64 as a plain number would.
      auto n = v.is_string() ? parse_integer_text<std::int32_t>(v.get_ref<const std::string&>()) : std::nullopt;
      if (!n) return bad_form(type_key, "the decimal text of a 32-bit integer", v);
      ok = bson_append_int32(&doc, k, klen, *n);
    } else if (type_key == "$numberLong") {
      TRY(only({"$numberLong"}));
      auto n = v.is_string() ? parse_integer_text<std::int64_t>(v.get_ref<const std::string&>()) : std::nullopt;
      if (!n) return bad_form(type_key, "the decimal text of a 64-bit integer", v);
      ok = bson_append_int64(&doc, k, klen, *n);
    } else if (type_key == "$numberDouble") {
      TRY(only({"$numberDouble"}));
      auto d = v.is_string() ? parse_double_text(v.get_ref<const std::string&>()) : std::nullopt;
      if (!d) return bad_form(type_key, "the decimal text of a double, \"Infinity\", \"-Infinity\" or \"NaN\"", v);
      ok = bson_append_double(&doc, k, klen, *d);
    } else if (type_key == "$numberDecimal") {
      TRY(only({"$numberDecimal"}));
      bson_decimal128_t dec;
      if (!v.is_string()) return bad_form(type_key, "the text of a decimal number", v);
      const auto& s = v.get_ref<const std::string&>();
      if (holds_nul(s) || !bson_decimal128_from_string_w_len(s.c_str(), static_cast<int>(s.size()), &dec)) {
        return bad_form(type_key, "the text of a decimal number", v);
      }
      ok = bson_append_decimal128(&doc, k, klen, &dec);
    } else if (type_key == "$binary") {
      // A string marks the legacy form, {"$binary": "AQI=", "$type": "00"}; otherwise the value
      // has to be the object of "base64" and "subType". In the legacy form `only` has to run
      // before at("$type"), which throws when the key is missing.
      if (v.is_string()) {
        TRY(only({"$binary", "$type"}));
        ok = TRY(append_binary(doc, key, v, obj.at("$type")));
      } else {
        TRY(only({"$binary"}));
        if (!v.is_object() || !has_exactly(v, {"base64", "subType"})) {
          return bad_form(type_key, "an object {\"base64\", \"subType\"}", v);
        }
        ok = TRY(append_binary(doc, key, v.at("base64"), v.at("subType")));
      }
    } else if (type_key == "$uuid") {
      TRY(only({"$uuid"}));
      auto bytes = v.is_string() ? parse_uuid_hyphenated(v.get_ref<const std::string&>()) : std::nullopt;
      if (!bytes) return bad_form(type_key, "a UUID text of 32 hexadecimal digits in the 8-4-4-4-12 form", v);
      // BSON has no type of its own for a UUID; it is stored as 16 bytes of binary data with
      // subtype 4.
      ok = bson_append_binary(&doc, k, klen, BSON_SUBTYPE_UUID, bytes->data(), 16);
    } else if (type_key == "$code" || type_key == "$scope") {
      if (!obj.contains("$code")) return bad("\"$scope\" needs \"$code\" beside it, got " + shown(obj));
      const Json& code = obj.at("$code");
      if (!code.is_string()) return bad_form("$code", "a string", code);
      const auto& s = code.get_ref<const std::string&>();
      // The append calls for code take a C string without a length, so a NUL would silently cut
      // the text short.
      if (holds_nul(s)) return bad("\"$code\" text contains a NUL character");
      if (obj.contains("$scope")) {
        TRY(only({"$code", "$scope"}));
        const Json& scope_json = obj.at("$scope");
        if (!scope_json.is_object()) return bad_form("$scope", "an object", scope_json);
        if (depth + 1 > kMaxDepth) return too_deep();
        // The scope is built as a document of its own, because libbson takes it finished. When
        // filling it fails, its destructor frees what was built and nothing has been appended to
        // `doc`.
        Document scope;
        TRY(fill_document(*scope.mutable_get(), scope_json, depth + 1));
        ok = bson_append_code_with_scope(&doc, k, klen, s.c_str(), &scope.get());
      } else {
        TRY(only({"$code"}));
        ok = bson_append_code(&doc, k, klen, s.c_str());
      }
    } else if (type_key == "$timestamp") {
      TRY(only({"$timestamp"}));
      if (!v.is_object() || !has_exactly(v, {"t", "i"})) return bad_form(type_key, "an object {\"t\", \"i\"}", v);
      // Both parts go through as_uint32, so a negative or fractional number, or one above
      // 4294967295, is refused and not cut to 32 bits.
      auto t = as_uint32(v.at("t"));
      auto i = as_uint32(v.at("i"));
      if (!t || !i) return bad_form(type_key, "two unsigned 32-bit integers \"t\" and \"i\"", v);
      ok = bson_append_timestamp(&doc, k, klen, *t, *i);
    } else if (type_key == "$regularExpression") {
      TRY(only({"$regularExpression"}));
      // The order of the tests matters here and in "$dbPointer" below: at() throws on a missing
      // key, so has_exactly must have passed before it is used.
      if (!v.is_object() || !has_exactly(v, {"pattern", "options"}) || !v.at("pattern").is_string() ||
          !v.at("options").is_string()) {
        return bad_form(type_key, "an object of two strings {\"pattern\", \"options\"}", v);
      }
      // This call answers with a Status, not a bool, so a failure leaves through TRY and `ok`
      // keeps its initial true.
      TRY(append_regex_verbatim(doc, key, v.at("pattern").get_ref<const std::string&>(),
                                v.at("options").get_ref<const std::string&>()));
    } else if (type_key == "$dbPointer") {
      TRY(only({"$dbPointer"}));
      if (!v.is_object() || !has_exactly(v, {"$ref", "$id"}) || !v.at("$ref").is_string() || !v.at("$id").is_object() ||
          !has_exactly(v.at("$id"), {"$oid"})) {
        return bad_form(type_key, "an object {\"$ref\": string, \"$id\": {\"$oid\": ...}}", v);
      }
      const auto& collection = v.at("$ref").get_ref<const std::string&>();
      // The collection name is handed over as a C string too, so a NUL would shorten it.
      if (holds_nul(collection)) return bad("\"$dbPointer\" collection name contains a NUL character");
      bson_oid_t oid;
      TRY(read_oid(v.at("$id").at("$oid"), oid));
      ok = bson_append_dbpointer(&doc, k, klen, collection.c_str(), &oid);
    } else if (type_key == "$date") {
      TRY(only({"$date"}));
      ok = TRY(append_date(doc, key, v));
    } else if (type_key == "$minKey" || type_key == "$maxKey") {
      TRY(only({type_key}));
      // 1.0 is refused, being a float in JSON, and so is true.
      if (!(v.is_number_integer() || v.is_number_unsigned()) || v.get<std::int64_t>() != 1) {
        return bad_form(type_key, "the number 1", v);
      }
      ok = type_key == "$minKey" ? bson_append_minkey(&doc, k, klen) : bson_append_maxkey(&doc, k, klen);
    } else if (type_key == "$undefined") {
      TRY(only({"$undefined"}));
      if (!v.is_boolean() || !v.get<bool>()) return bad_form(type_key, "true", v);
      ok = bson_append_undefined(&doc, k, klen);
    }
    if (!ok) return append_failed(key);
    // Tells the caller that the object has been stored as one value and must not be filled in as a
    // document as well.
    return true;
  }

 private:
  static std::unexpected<AppError> too_deep() {
    return bad("document nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }

  // bson_oid_init_from_string reports no errors, so the length and the digits are checked before
  // it runs. On failure `oid` is left unset and must not be used.
  static Status read_oid(const Json& v, bson_oid_t& oid) {
    if (!v.is_string() || v.get_ref<const std::string&>().size() != 24 ||
        !bson_oid_is_valid(v.get_ref<const std::string&>().c_str(), 24)) {
      return bad_form("$oid", "a string of 24 hexadecimal digits", v);
    }
    bson_oid_init_from_string(&oid, v.get_ref<const std::string&>().c_str());
    return {};
  }

  static Result<bool> append_oid(bson_t& doc, std::string_view key, const Json& v) {
    bson_oid_t oid;
    TRY(read_oid(v, oid));
    return bson_append_oid(&doc, key.empty() ? "" : key.data(), static_cast<int>(key.size()), &oid);
  }

  // Serves both binary forms. The subtype is checked before the data, so when both are wrong the
  // error names the subtype.
  static Result<bool> append_binary(bson_t& doc, std::string_view key, const Json& base64, const Json& subtype) {
    auto st = subtype.is_string() ? codec::read_hex_byte_value(subtype.get_ref<const std::string&>()) : std::nullopt;
    if (!st) return bad_form("$binary", "a subtype of hexadecimal digits from 00 to ff", subtype);
    auto bytes = base64.is_string() ? codec::decode_base64(base64.get_ref<const std::string&>()) : std::nullopt;
    if (!bytes) return bad_form("$binary", "standard Base64 text", base64);
    // Also keeps the cast of the size to 32 bits exact.
    if (bytes->size() > INT32_MAX - 64) return bad("\"$binary\" data is too large");
    return bson_append_binary(&doc, key.empty() ? "" : key.data(), static_cast<int>(key.size()),
                              static_cast<bson_subtype_t>(*st), reinterpret_cast<const std::uint8_t*>(bytes->data()),
                              static_cast<std::uint32_t>(bytes->size()));
  }

  static Result<bool> append_date(bson_t& doc, std::string_view key, const Json& v) {
    // Stays empty for whatever matches none of the accepted forms, such as null, 1.5 or an object
    // with other keys, so that one error below covers them all.
    std::optional<std::int64_t> ms;
    if (v.is_object()) {
      if (has_exactly(v, {"$numberLong"}) && v.at("$numberLong").is_string()) {
        ms = parse_integer_text<std::int64_t>(v.at("$numberLong").get_ref<const std::string&>());
      }
    } else if (v.is_string()) {
      ms = detail::parse_date_text(v.get_ref<const std::string&>());
    } else if (v.is_number_unsigned()) {
      // The parser keeps a number above 2^63 - 1 unsigned; read as a signed
      // one it would wrap round to a date before 1970.
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) {
        return bad("\"$date\" milliseconds " + std::to_string(u) +
                   " are out of range: a date is a signed 64-bit count of milliseconds");
      }
      ms = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
      // is_number_integer is true for unsigned numbers too, but those were taken above. Negative
      // ones arrive here: -1 is the last millisecond before 1970.
      ms = v.get<std::int64_t>();
    }
    if (!ms) {
      return bad_form("$date",
                      "an ISO-8601 date-time with time zone, {\"$numberLong\": \"<milliseconds>\"} or an integer", v);
    }
    return bson_append_date_time(&doc, key.empty() ? "" : key.data(), static_cast<int>(key.size()), *ms);
  }

  // {"$regex": "<pattern>", "$options": "<options>"}, the second key
  // optional. Any other shape, such as the query operator with a regular
  // expression value, is an ordinary document.
  static Result<bool> append_legacy_regex(bson_t& doc, std::string_view key, const Json& obj) {
    // The caller has seen "$regex" in the object, so at() cannot throw here.
    const Json& pattern = obj.at("$regex");
    if (!pattern.is_string()) return false;
    std::string_view options;
    // "$regex" is known to be one of the two keys, so finding "$options" proves that there is no
    // third. {"$regex": "^a", "name": 1} stays an ordinary document, and with "$regex" alone the
    // options are empty.
    if (obj.size() == 2) {
      auto it = obj.find("$options");
      if (it == obj.end() || !it->is_string()) return false;
      options = it->get_ref<const std::string&>();
    } else if (obj.size() != 1) {
      return false;
    }
    TRY(append_regex_verbatim(doc, key, pattern.get_ref<const std::string&>(), options));
    return true;
  }
};

}  // namespace

// Works in two steps. append_special first tries the object on a throwaway document, which tells
// whether it denotes a single value; only if it does not is the real document filled, starting at
// level 1.
Result<Document> from_json(const Json& value) {
  if (!value.is_object()) {
    return bad("expected a JSON object for a document, got " + std::string(value.type_name()));
  }
  Reader reader;
  // The probe is made where it stands, not on the heap: it holds at most
  // one value, and only for an error.
  bson_t probe = BSON_INITIALIZER;
  // The key "v" is a placeholder that never reaches the result.
  Result<bool> special = reader.append_special(probe, "v", value, 1);
  if (!special || *special) {
    std::string type;
    if (special) {
      // append_special returned true, so the probe holds exactly one element, and its type gives
      // the name for the message: {"$oid": "..."} is reported as an ObjectId value.
      bson_iter_t it;
      bson_iter_init(&it, &probe);
      bson_iter_next(&it);
      type = bson_type_name(bson_iter_type(&it));
    }
    // A bson_t has no destructor, so the probe is released by hand on both ways out: here before
    // either error return, and below before the document is built.
    bson_destroy(&probe);
    if (!special) return std::unexpected(std::move(special).error());
    return bad("expected a document, got an Extended JSON " + type + " value " + shown(value));
  }
  bson_destroy(&probe);
  Document doc;
  // When this fails, `doc` goes out of scope and frees the partly filled document, so the caller
  // gets only the error.
  TRY(reader.fill_document(*doc.mutable_get(), value, 1));
  return doc;
}

// Stores the value under a placeholder key in a temporary document and reads it back from there,
// so that single values, arrays and documents all take the path through append.
Result<Value> value_from_json(const Json& value) {
  Reader reader;
  Document holder;
  // The value stands alone: its own object or array is level 1, as a
  // document's is, not a level below the document that carries it here.
  TRY(reader.append(*holder.mutable_get(), "v", value, 0));
  bson_iter_t it;
  if (!bson_iter_init(&it, &holder.get()) || !bson_iter_next(&it)) return bad("value could not be stored");
  // bson_iter_value points into `it` and the buffer of `holder`, which both end with this
  // function, so the result has to be a copy.
  return Value::copy_of(*bson_iter_value(&it));
}

}  // namespace mg::bson
