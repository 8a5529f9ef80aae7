// Reading documents that spell one BSON value in MongoDB Extended JSON, such
// as {$oid: '…'} or {$date: {$numberLong: '0'}}, so that values copied from
// Extended JSON output can be typed back.
//
// The document is read as its relaxed Extended JSON form would be: strings
// and integers stand for themselves, nested plain documents for JSON
// objects; any other kind appears as a nested Extended JSON object, which no
// form below accepts.

#include <bson/bson.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/codec.hpp"
#include "core/uuid.hpp"
#include "query/parser_internal.hpp"
#include "query/shell_syntax.hpp"
#include "query/text.hpp"

namespace mg::query {

namespace {

// The keys that can open a document spelling one value. read_single has a branch for each, so a
// new form needs both. $scope and $type are not listed because they count only as the second key,
// after $code and $binary.
constexpr std::array<std::string_view, 15> kExtendedJsonKeys = {
    "$oid",       "$date",       "$uuid",         "$code",          "$binary",
    "$minKey",    "$maxKey",     "$symbol",       "$numberInt",     "$timestamp",
    "$undefined", "$numberLong", "$numberDouble", "$numberDecimal", "$regularExpression"};

const std::string* string_of(const Value& v) { return v.is(Kind::String) ? &v.as_string() : nullptr; }

// Doubles are refused, even whole ones, unlike in to_integer of the constructors.
std::optional<std::int64_t> integer_of(const Value& v) {
  if (v.is(Kind::Int32)) return v.as_int32();
  if (v.is(Kind::Int64)) return v.as_int64();
  return std::nullopt;
}

// A plain document with exactly the keys `a` and `b`, in any order.
bool has_exactly(const Document& d, std::string_view a, std::string_view b) {
  // Testing the size as well as both keys rules out extra members and repeats: {t: 1, t: 2} has
  // two members but no `i`.
  return d.size() == 2 && d.find(a) != nullptr && d.find(b) != nullptr;
}

// Extended JSON wants the canonical text: spare bits of the last group set
// are refused.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view s) {
  // For example, QQ== and QR== both stand for the byte 0x41, but R sets a spare bit, so only the
  // first is accepted.
  auto bytes = codec::decode_base64(s, codec::SpareBits::zero);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<std::uint8_t> subtype_of(const Value& v) {
  const std::string* s = string_of(v);
  if (s == nullptr || s->empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : *s) {
    int d = codec::hex_value(static_cast<unsigned char>(c));
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
    // Testing after each digit keeps the value small however long the text is. "80" gives 8, then
    // 128; "100" reaches 256 at its third digit and is refused.
    if (value > 0xFF) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// Serves both the {base64, subType} form and the pair of $binary and $type.
std::optional<Value> binary_of(const Value& data, const Value& subtype) {
  const std::string* b64 = string_of(data);
  if (b64 == nullptr) return std::nullopt;
  auto bytes = decode_base64(*b64);
  auto sub = subtype_of(subtype);
  if (!bytes || !sub) return std::nullopt;
  return Value::binary(*sub, std::move(*bytes));
}

std::optional<std::uint32_t> u32_of(const Value& v) {
  auto i = integer_of(v);
  if (!i || *i < 0 || *i > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<std::uint32_t>(*i);
}

// None means that the value does not fit the key's form, which is no error by itself:
// normalize_extended_json then keeps the document, while decimal_call and bin_data_call turn it
// into a failure of their own.
std::optional<Value> read_single(std::string_view key, const Value& v) {
  if (key == "$oid") {
    const std::string* s = string_of(v);
    ObjectId oid;
    if (s == nullptr || !codec::read_hex(*s, oid.bytes)) return std::nullopt;
    return Value::object_id(oid);
  }
  if (key == "$date") {
    if (const std::string* s = string_of(v)) {
      if (auto ms = detail::parse_rfc3339(*s)) return Value::date_time(*ms);
      return std::nullopt;
    }
    if (auto ms = integer_of(v)) return Value::date_time(*ms);
    // normalize_extended_json tries the outer document before its members, so the $numberLong
    // inside has not been replaced yet and is read here by hand. {$date: {$numberLong: '0'}} gives
    // the Unix epoch.
    if (v.is(Kind::Document) && v.as_document().size() == 1 && v.as_document()[0].first == "$numberLong") {
      if (const std::string* s = string_of(v.as_document()[0].second)) {
        if (auto ms = text::read_int64(*s)) return Value::date_time(*ms);
      }
    }
    return std::nullopt;
  }
  if (key == "$uuid") {
    const std::string* s = string_of(v);
    if (s == nullptr) return std::nullopt;
    auto bytes = mg::parse_uuid(*s);
    if (!bytes) return std::nullopt;
    return Value::binary(4, std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
  }
  if (key == "$code") {
    if (const std::string* s = string_of(v)) return Value::javascript(*s);
    return std::nullopt;
  }
  if (key == "$binary") {
    if (!v.is(Kind::Document) || !has_exactly(v.as_document(), "base64", "subType")) return std::nullopt;
    const Document& d = v.as_document();
    return binary_of(*d.find("base64"), *d.find("subType"));
  }
  if (key == "$minKey" || key == "$maxKey") {
    auto one = integer_of(v);
    if (!one || *one != 1) return std::nullopt;
    return key == "$minKey" ? Value::min_key() : Value::max_key();
  }
  if (key == "$symbol") {
    if (const std::string* s = string_of(v)) return Value::symbol(*s);
    return std::nullopt;
  }
  if (key == "$numberInt") {
    const std::string* s = string_of(v);
    auto i = s ? text::read_int64(*s) : std::nullopt;
    // The text is read as 64 bits and then checked, so '2147483648' is refused here although
    // $numberLong takes it.
    if (!i || *i < INT32_MIN || *i > INT32_MAX) return std::nullopt;
    return Value::int32(static_cast<std::int32_t>(*i));
  }
  if (key == "$numberLong") {
    const std::string* s = string_of(v);
    auto i = s ? text::read_int64(*s) : std::nullopt;
    if (!i) return std::nullopt;
    return Value::int64(*i);
  }
  if (key == "$numberDouble") {
    const std::string* s = string_of(v);
    auto d = s ? text::read_double_or_word(*s) : std::nullopt;
    if (!d) return std::nullopt;
    return Value::dbl(*d);
  }
  if (key == "$numberDecimal") {
    const std::string* s = string_of(v);
    // libbson reads a C string, which ends at the first NUL: without this test, '1' followed by a
    // NUL and more text would be read as 1.
    if (s == nullptr || s->find('\0') != std::string::npos) return std::nullopt;
    bson_decimal128_t dec;
    if (!bson_decimal128_from_string(s->c_str(), &dec)) return std::nullopt;
    return Value::decimal128(Decimal128{dec.low, dec.high});
  }
  if (key == "$timestamp") {
    if (!v.is(Kind::Document) || !has_exactly(v.as_document(), "t", "i")) return std::nullopt;
    // Both parts must be integers from 0 to 4294967295; nothing is cut to 32 bits as in
    // timestamp_call.
    auto t = u32_of(*v.as_document().find("t"));
    auto i = u32_of(*v.as_document().find("i"));
    if (!t || !i) return std::nullopt;
    return Value::timestamp(*t, *i);
  }
  if (key == "$undefined") {
    if (v.is(Kind::Boolean) && v.as_bool()) return Value::undefined();
    return std::nullopt;
  }
  if (key == "$regularExpression") {
    if (!v.is(Kind::Document) || !has_exactly(v.as_document(), "pattern", "options")) return std::nullopt;
    const std::string* pattern = string_of(*v.as_document().find("pattern"));
    const std::string* options = string_of(*v.as_document().find("options"));
    if (pattern == nullptr || options == nullptr) return std::nullopt;
    return detail::build_regex(*pattern, *options);
  }
  return std::nullopt;
}

}  // namespace

bool detail::is_extended_json_key(std::string_view key) {
  return std::find(kExtendedJsonKeys.begin(), kExtendedJsonKeys.end(), key) != kExtendedJsonKeys.end();
}

std::optional<Value> detail::read_extended_json_value(const Document& doc) {
  // The first key decides, so {x: 1, $oid: '…'} is a plain document. With two members, only $code
  // with $scope and $binary with $type are known, in that order; {$oid: '…', x: 1} gives none.
  if (doc.empty() || doc.size() > 2 || !is_extended_json_key(doc[0].first)) return std::nullopt;
  if (doc.size() == 1) return read_single(doc[0].first, doc[0].second);
  const auto& [k0, v0] = doc[0];
  const auto& [k1, v1] = doc[1];
  if (k0 == "$code" && k1 == "$scope") {
    const std::string* code = string_of(v0);
    if (code == nullptr || !v1.is(Kind::Document)) return std::nullopt;
    Value scope = v1;
    normalize_extended_json(scope);
    return Value::javascript_with_scope(*code, std::move(scope.as_document()));
  }
  if (k0 == "$binary" && k1 == "$type") return binary_of(v0, v1);
  return std::nullopt;
}

// Works in place from the outside in: a document that spells a value is replaced whole, otherwise
// its members are visited. {a: {$numberInt: '5'}} becomes {a: 5}, and {$numberInt: 'x'} stays a
// document without an error.
void normalize_extended_json(Value& value) {
  if (value.is(Kind::Array)) {
    for (Value& item : value.as_array()) normalize_extended_json(item);
    return;
  }
  if (!value.is(Kind::Document)) return;
  Document& doc = value.as_document();
  if (!doc.empty() && doc.size() <= 2 && detail::is_extended_json_key(doc[0].first)) {
    if (auto replaced = detail::read_extended_json_value(doc)) {
      // The new value is complete before this assignment, which replaces the document that `doc`
      // refers to. Hence the return: the loop below must not touch `doc` any more.
      value = std::move(*replaced);
      return;
    }
  }
  for (auto& member : doc) normalize_extended_json(member.second);
}

}  // namespace mg::query
